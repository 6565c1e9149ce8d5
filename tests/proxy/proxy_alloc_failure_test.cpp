// Allocation failures of the host's allocator half way through a result:
// what the library made in that call is released and nothing is left for
// the host to use. The host library's allocator is replaced here by one that
// forwards to it, fails where a test says, and keeps the set of live blocks.
#include "proxy_query_fixture.h"

#include <dlfcn.h>

#include <mutex>
#include <set>

using namespace proxytest;

namespace {

using CallocFn = void *(*)(size_t, size_t, int, const char *, int);
using FreeFn = void (*)(void *, int, const char *, int);

std::mutex gMutex;
std::function<bool(size_t, size_t)> gFailWhen;  // armed while set
int gSkip = 0;                                  // matching requests served before the failure
std::set<void *> gLive;                         // blocks made and not released since tracking began

// What a failed call leaves behind: the blocks it made that are still live.
class AllocationFault
{
public:
    AllocationFault(std::function<bool(size_t, size_t)> when, int skip)
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gFailWhen = std::move(when);
        gSkip = skip;
        gLive.clear();
    }
    ~AllocationFault()
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gFailWhen = nullptr;
        gLive.clear();
    }
    bool fired() const
    {
        std::lock_guard<std::mutex> lock(gMutex);
        return !gFailWhen;
    }
    size_t liveBlocks() const
    {
        std::lock_guard<std::mutex> lock(gMutex);
        return gLive.size();
    }
};

class AllocationFailureTest : public ProxyQueryTest
{
};

const char *const kAliasesReply =
    R"([{"guid":"g1","name":"A"},{"guid":"g2","name":"B"},{"guid":"g3","name":"C"}])";

// The second alias buffer cannot be made: the list and the buffers made so
// far are released, and the host's pointer and count do not point at them.
TEST_F(AllocationFailureTest, AliasListHalfWay)
{
    peer().script("GET", kManufacturers + "/aliases", replyWith(200, kAliasesReply));
    char **list = nullptr;
    int count = -1;
    LogCapture log;
    AllocationFault fault([](size_t n, size_t size) { return n == 1401 && size == 1; }, 1);
    EXPECT_EQ(webservices__proxy_get_all_aliases("X", nullptr, &list, &count), 293102);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fault.liveBlocks(), 0u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "((aliases[i]) != 0) at "), 1u) << log.all();
}

// The attributes of the second manufacturer cannot be stored: every array of
// the result is released and the result is empty.
TEST_F(AllocationFailureTest, ManufacturerAttributesHalfWay)
{
    peer().script("GET", kManufacturers,
                  replyWith(200, R"([{"id":"A","systemAttributes":[{"key":"k"}],"userAttributes":[{"key":"u"}]},)"
                                 R"({"id":"B","systemAttributes":[{"key":"k"}],"userAttributes":[{"key":"u"}]}])"));
    auto r = zeroed<webservices__manufacturers_resp>();
    LogCapture log;
    AllocationFault fault([](size_t, size_t size) { return size == sizeof(webservices__attribute); }, 3);
    EXPECT_EQ(webservices__proxy_get_all_manufacturers(&r), 293102);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(r.manufacturers, nullptr);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(fault.liveBlocks(), 0u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "((resp->manufacturers[i].userAttributes.attributes) != 0) at "), 1u)
        << log.all();
}

// A copy of the second customer's name fails: neither list is handed over.
TEST_F(AllocationFailureTest, CustomerListsHalfWay)
{
    peer().script("POST", kManufacturers + "/customers/extendedMatches",
                  replyWith(200, R"([{"id":"C-1","name":"Acme"},{"id":"C-2","name":"Betaco"}])"));
    char **names = nullptr;
    char **ids = nullptr;
    int count = -1;
    LogCapture log;
    AllocationFault fault([](size_t n, size_t size) { return n == sizeof("Betaco") && size == 1; }, 0);
    EXPECT_EQ(webservices__proxy_get_all_customers(&names, &ids, &count), 2);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fault.liveBlocks(), 0u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "((customerNames[i]) != 0) at "), 1u) << log.all();
}

TEST_F(AllocationFailureTest, PackageListsHalfWay)
{
    peer().script("POST", kPackages + "extendedMatches",
                  replyWith(200, R"([{"id":"k1","name":"SOT23"},{"id":"k22222","name":"QFN"}])"));
    auto search = zeroed<webservices__part_pkg_search>();
    auto r = zeroed<webservices__part_pkg_resp>();
    LogCapture log;
    AllocationFault fault([](size_t n, size_t size) { return n == sizeof("k22222") && size == 1; }, 0);
    EXPECT_EQ(webservices__proxy_find_package(&search, &r), 2);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(r.pkg_guids, nullptr);
    EXPECT_EQ(r.pkg_names, nullptr);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(fault.liveBlocks(), 0u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "((resp->pkg_guids[i]) != 0) at "), 1u) << log.all();
}

} // namespace

extern "C" void *gen__mem_calloc(size_t count, size_t size, int flag, const char *file, int line)
{
    static const auto real = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "gen__mem_calloc"));
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFailWhen && gFailWhen(count, size) && gSkip-- == 0) {
        gFailWhen = nullptr;
        return nullptr;
    }
    void *block = real(count, size, flag, file, line);
    gLive.insert(block);
    return block;
}

extern "C" void gen__mem_free(void *ptr, int flag, const char *file, int line)
{
    static const auto real = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "gen__mem_free"));
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLive.erase(ptr);
    }
    real(ptr, flag, file, line);
}
