#ifndef JSON_MEMBERS_H
#define JSON_MEMBERS_H

// Members of a reply the sandbox's JSON reader parsed, read leniently: a
// missing member or one of another kind reads as empty (or false), so that a
// check compares values instead of crashing on a reply of the wrong shape.

#include "json.h"

#include <string>

namespace ws_test {

// The string member name of v.
inline std::string text(const sandbox::json::Value &v, const char *name)
{
    const sandbox::json::Value *m = v.find(name);
    return m && m->isString() ? m->text : std::string();
}

// The string or number member name of v, as written.
inline std::string scalarText(const sandbox::json::Value &v, const char *name)
{
    const sandbox::json::Value *m = v.find(name);
    return m && (m->isString() || m->kind == sandbox::json::Value::Kind::Number) ? m->text : std::string();
}

// The boolean member name of v; anything else is false.
inline bool flag(const sandbox::json::Value &v, const char *name)
{
    const sandbox::json::Value *m = v.find(name);
    return m && m->kind == sandbox::json::Value::Kind::Bool && m->boolean;
}

} // namespace ws_test

#endif // JSON_MEMBERS_H
