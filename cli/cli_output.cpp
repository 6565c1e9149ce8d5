/*
 * Builds trees of Value through static constructors that fix a kind and store each scalar already
 * as its final text, then renders them in two ways. toJson walks the tree recursively, quoting
 * Text values and record keys through jsonQuoted and copying Bool, Number and Json scalars as they
 * are. toText goes through render, which picks for each node one of these layouts: a whole
 * document passed through, aligned "key: value" lines, a column table for a list of flat records,
 * "- " list items, or a single scalar line. nested, flatRecord and scalarText decide which layout
 * a node gets.
 */
#include "cli_output.h"

#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Value Value::text(std::string s)
{
    Value v;
    v.mKind = Kind::Text;
    v.mScalar = std::move(s);
    return v;
}

Value Value::number(double n)
{
    // NaN and infinity have no JSON form, so they become Null, which prints as "null" in JSON and
    // "-" in text.
    if (!std::isfinite(n))
        return Value();
    char buf[40];
    // %.15g keeps up to 15 significant digits and drops trailing zeros: 3.0 gives "3", 0.5 gives
    // "0.5", 1e20 gives "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", n);
    Value v;
    v.mKind = Kind::Number;
    v.mScalar = buf;
    return v;
}

Value Value::integer(long long n)
{
    Value v;
    v.mKind = Kind::Number;
    v.mScalar = std::to_string(n);
    return v;
}

Value Value::boolean(bool b)
{
    Value v;
    v.mKind = Kind::Bool;
    v.mScalar = b ? "true" : "false";
    return v;
}

Value Value::json(std::string s)
{
    Value v;
    v.mKind = Kind::Json;
    v.mScalar = std::move(s);
    return v;
}

Value Value::list()
{
    Value v;
    v.mKind = Kind::List;
    return v;
}

Value Value::record()
{
    Value v;
    v.mKind = Kind::Record;
    return v;
}

Value &Value::add(std::string key, Value v)
{
    // Setting the kind here lets a default Null value become a record just by adding to it; push
    // does the same for lists.
    mKind = Kind::Record;
    mMembers.emplace_back(std::move(key), std::move(v));
    return *this;
}

Value &Value::push(Value v)
{
    mKind = Kind::List;
    mItems.push_back(std::move(v));
    return *this;
}


std::string jsonQuoted(const std::string &s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is used as the byte length of the character at i: 0 turns the byte into an escaped
        // replacement character, more than 1 copies the whole sequence unescaped, and 1 falls
        // through to the single-byte escapes below.
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string toJson(const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool:
    case Value::Kind::Number:
    // Bool and Number scalars were formatted when built, and Json holds the service's own JSON
    // text, so all three are copied without quoting.
    case Value::Kind::Json: return v.scalar();
    case Value::Kind::Text: return jsonQuoted(v.scalar());
    case Value::Kind::List: {
        std::string out = "[";
        for (const Value &item : v.items())
            out += (out.size() > 1 ? "," : "") + toJson(item);
        return out + "]";
    }
    case Value::Kind::Record: {
        std::string out = "{";
        for (const auto &m : v.members())
            out += (out.size() > 1 ? "," : "") + jsonQuoted(m.first) + ":" + toJson(m.second);
        return out + "}";
    }
    }
    // Fallback after the switch for a kind outside the enumeration.
    return "null";
}

namespace {

bool isScalar(const Value &v)
{
    return v.kind() != Value::Kind::List && v.kind() != Value::Kind::Record;
}

// A list of plain values reads best on one line.
bool nested(const Value &v)
{
    // An empty record counts as plain, so it stays on its key's line, where scalarText shows it as
    // nothing.
    if (v.kind() == Value::Kind::Record)
        return !v.empty();
    if (v.kind() != Value::Kind::List)
        return false;
    for (const Value &item : v.items())
        if (!isScalar(item))
            return true;
    return false;
}

std::string scalarText(const Value &v)
{
    if (v.kind() == Value::Kind::Null)
        return "-";
    if (v.kind() == Value::Kind::List) {
        std::string out;
        for (const Value &item : v.items())
            out += (out.empty() ? "" : ", ") + (item.kind() == Value::Kind::Null ? std::string("-") : item.scalar());
        // A list of plain values is joined with ", ", so [1, null, "a"] reads "1, -, a"; an empty
        // list reads "(none)".
        return out.empty() ? "(none)" : out;
    }
    // Only empty records get here, since non-empty ones take the nested path, so they show as an
    // empty string.
    return v.kind() == Value::Kind::Record ? "" : v.scalar();
}

bool flatRecord(const Value &v)
{
    if (v.kind() != Value::Kind::Record)
        return false;
    for (const auto &m : v.members())
        if (nested(m.second))
            return false;
    return true;
}

// Records of plain values, one a row under a header: how people scan lists of parts or aliases.
bool renderTable(const Value &list, const std::string &indent, std::string &out)
{
    // An empty list, or any item that is not a record of plain values, falls back to the "- "
    // layout in render.
    if (list.items().empty())
        return false;
    for (const Value &item : list.items())
        if (!flatRecord(item))
            return false;
    // Columns are the union of all keys in first-seen order, so a record that lacks a key leaves
    // an empty cell in that column.
    std::vector<std::string> columns;
    for (const Value &item : list.items())
        for (const auto &m : item.members())
            if (std::find(columns.begin(), columns.end(), m.first) == columns.end())
                columns.push_back(m.first);
    // Row 0 is the header of column names, so the widths allow for the headings too.
    std::vector<std::vector<std::string>> rows(1, columns);
    for (const Value &item : list.items()) {
        std::vector<std::string> row(columns.size());
        for (const auto &m : item.members()) {
            std::string cell = scalarText(m.second);
            // A newline inside a cell would split the row, so it becomes a space.
            std::replace(cell.begin(), cell.end(), '\n', ' ');
            row[static_cast<std::size_t>(std::find(columns.begin(), columns.end(), m.first) - columns.begin())] = cell;
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> width(columns.size(), 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    for (const auto &row : rows) {
        std::string line = indent;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
        out += line + "\n";
    }
    return true;
}

// Indented "key: value" lines; list items of records start with "- " so each record stands apart.
void render(const Value &v, const std::string &indent, std::string &out)
{
    if (v.kind() == Value::Kind::Record) {
        // A whole document (an XML reply) prints as itself, ready to be saved.
        if (v.members().size() == 1 && v.members()[0].second.kind() == Value::Kind::Text
            && v.members()[0].second.scalar().find('\n') != std::string::npos) {
            out += v.members()[0].second.scalar();
            // The scalar contains a newline, so out is not empty and back() has a character to
            // read.
            if (out.back() != '\n')
                out += '\n';
            return;
        }
        // Only keys shown on their own line set the width, so values line up one space past the
        // longest such key: keys "id" and "name" give "id:   7" and "name: x".
        size_t width = 0;
        for (const auto &m : v.members())
            if (!nested(m.second))
                width = std::max(width, m.first.size());
        for (const auto &m : v.members()) {
            if (nested(m.second)) {
                out += indent + m.first + ":\n";
                render(m.second, indent + "  ", out);
            } else {
                out += indent + m.first + ":" + std::string(width - m.first.size() + 1, ' ') + scalarText(m.second) + "\n";
            }
        }
    } else if (v.kind() == Value::Kind::List && nested(v)) {
        if (renderTable(v, indent, out))
            return;
        for (const Value &item : v.items()) {
            if (nested(item)) {
                std::string block;
                render(item, indent + "  ", block);
                // The item was rendered two spaces deeper than indent; replacing those two spaces
                // on its first line with "- " marks where it starts while its later lines stay
                // aligned under it, so "  id: 1" becomes "- id: 1".
                block.replace(indent.size(), 2, "- ");
                out += block;
            } else {
                out += indent + "- " + scalarText(item) + "\n";
            }
        }
    } else {
        std::string s = scalarText(v);
        // A non-empty scalar gets a trailing newline; an empty one adds nothing, so toText of an
        // empty text value is "".
        if (!s.empty() && s.back() != '\n')
            s += '\n';
        out += s;
    }
}

} // namespace

std::string toText(const Value &v)
{
    std::string out;
    // Rendering starts with no indent; each level of nesting adds two spaces.
    render(v, "", out);
    return out;
}
