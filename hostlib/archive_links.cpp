#include "archive_internal.h"

#include <system_error>

namespace hostlib {
namespace archives {

// Calls fn for each segment of a name written with "/" or "\" separators:
// a name made on the host's platform may use either. Empty segments and "."
// are dropped.
bool for_each_segment(const std::string &name, const std::function<bool(const std::string &)> &fn)
{
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t to = name.find_first_of("/\\", from);
    if (to == std::string::npos)
      to = name.size();
    const std::string segment = name.substr(from, to - from);
    if (!segment.empty() && segment != "." && !fn(segment))
      return false;
    from = to + 1;
  }
  return true;
}

bool is_absolute_name(const std::string &name)
{
  // ":" stands for drive letters and alternate streams on the hosts' platform.
  return !name.empty() && (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos);
}

// The segments of a link's target text; false when it names no place of its
// own ("") or an absolute one, which no link of an archive may.
bool link_target_segments(const std::string &target, std::vector<std::string> &segments)
{
  segments.clear();
  if (target.empty() || is_absolute_name(target))
    return false;
  for_each_segment(target, [&](const std::string &segment) {
    segments.push_back(segment);
    return true;
  });
  return true;
}

// Links a chain may pass through before it counts as a loop (the kernel's
// own bound is 40).
constexpr int kMaxLinkHops = 40;

// The one judge of links: whether the link at boundary/linkSegments stays
// inside boundary when read literally, segment by segment, following every
// link it meets on the way (which lie inside boundary too, or the walk has
// left already). A ".." never steps above boundary, even to come back down:
// "../p/x" in a folder p points elsewhere once p is moved or renamed.
bool link_stays_inside(const fs::path &boundary, const std::vector<std::string> &linkSegments)
{
  std::vector<std::string> at(linkSegments.begin(), linkSegments.end() - 1);
  std::vector<std::string> pending;  // segments still to walk, the next one last
  const auto push_target = [&](const fs::path &link) {
    std::error_code ec;
    const std::string target = fs::read_symlink(link, ec).u8string();
    std::vector<std::string> segments;
    if (ec || !link_target_segments(target, segments))
      return false;
    pending.insert(pending.end(), segments.rbegin(), segments.rend());
    return true;
  };
  fs::path link = boundary;
  for (const std::string &segment : linkSegments)
    link /= fs::u8path(segment);
  if (!push_target(link))
    return false;
  for (int hops = 0; !pending.empty();) {
    const std::string segment = pending.back();
    pending.pop_back();
    if (segment == "..") {
      if (at.empty())
        return false;
      at.pop_back();
      continue;
    }
    at.push_back(segment);
    fs::path here = boundary;
    for (const std::string &name : at)
      here /= fs::u8path(name);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec)))
      continue;
    // The link's target takes its place, read from the link's own folder.
    at.pop_back();
    if (++hops > kMaxLinkHops || !push_target(here))
      return false;
  }
  return true;
}

} // namespace archives
} // namespace hostlib
