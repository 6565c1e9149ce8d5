/*
 * Parses the account replies: the token reply, the logout reply and the user list. Each parse()
 * walks the tree that ParserBase holds. Tables map JSON keys to record members, and keys missing
 * from a table are skipped. The user list descends by context: root, then the "users" array, then
 * each user object. Each array element gets a record appended first and is then filled at that
 * position.
 */
#ifndef ACCOUNT_PARSERS_H
#define ACCOUNT_PARSERS_H

#include "account_records.h"
#include "parser_base.h"

#include <QList>

#include <array>

// Context values of the account replies.
namespace ws {
// CtxRoot matches the context 0 that parseReply starts with. The other values only need to differ
// from one another.
enum AccountContext { CtxRoot = 0, CtxRoles = 3, CtxUsers = 17, CtxUser = 18 };
}

WS_DECLARE_PARSER(UserAccessRespParcer, UserAccessResp);

WS_DECLARE_PARSER(UserLogOutRespParcer, GenUserLogout);

WS_DECLARE_PARSER(GetUserDataRespParcer, QList<GenUserDescr>);


namespace ws {
namespace account_fields {
using namespace ws::parser;

// Every field here is text, so numbers such as expiresIn keep the digits as sent.
inline const std::array<Field<UserAccessResp>, 5> kUserAccessFields = {{
    textField("tenantId", &UserAccessResp::tenantId),
    textField("userId", &UserAccessResp::userId),
    textField("accessToken", &UserAccessResp::accessToken),
    textField("idToken", &UserAccessResp::idToken),
    textField("expiresIn", &UserAccessResp::expiresIn),
}};

inline const std::array<Field<GenUserLogout>, 4> kLogoutFields = {{
    textField("redirectUrl", &GenUserLogout::redirectUrl),
    textField("additionalProp1", &GenUserLogout::additionalProp1),
    textField("additionalProp2", &GenUserLogout::additionalProp2),
    textField("additionalProp3", &GenUserLogout::additionalProp3),
}};

inline const std::array<Field<GenUserDescr>, 6> kUserFields = {{
    textField("firstName", &GenUserDescr::firstName),
    textField("lastName", &GenUserDescr::lastName),
    textField("email", &GenUserDescr::email),
    textField("source", &GenUserDescr::source),
    textField("tenantId", &GenUserDescr::tenantId),
    textField("userId", &GenUserDescr::userId),
}};

} // namespace account_fields
} // namespace ws

template <class T>
int UserAccessRespParcerT<T>::parse(T &result, int, int, int, int level, int context)
{
    // Only the root's members are read. The parser never descends, so no other context reaches it.
    if (context != ws::CtxRoot)
        return 0;
    for (const auto &child : *this->tree) {
        // "roles" is an array, which a text field cannot hold. It is therefore caught before the
        // table.
        if (child.first == "roles") {
            ws::parser::appendTexts(result.roles, child.second, level + 1, "Role ");
        } else if (ws::parser::assignField(ws::account_fields::kUserAccessFields, result, child.first, child.second)) {
            ws::parser::trace(level, child.first, child.second.data());
        }
    }
    return 0;
}

template <class T>
int UserLogOutRespParcerT<T>::parse(T &result, int, int, int, int level, int)
{
    for (const auto &child : *this->tree) {
        if (ws::parser::assignField(ws::account_fields::kLogoutFields, result, child.first, child.second))
            ws::parser::trace(level, child.first, child.second.data());
    }
    return 0;
}

template <class T>
int GetUserDataRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    // The next free position. For "users": [{…},{…}], the first user is filled at 0 and the second
    // at 1.
    int element = index;
    for (const auto &child : *this->tree) {
        switch (context) {
        case ws::CtxRoot:
            if (child.first == "users")
                this->descend(child.second, result, index, subIndex, subSubIndex, level + 1, ws::CtxUsers);
            break;
        case ws::CtxUsers:
            if (ws::parser::isElement(child.first)) {
                ws::parser::traceHeader(level, "User ", element + 1);
                // The record is appended before the descent so that at() finds it under element.
                result.append(GenUserDescr());
                this->descend(child.second, result, element, subIndex, subSubIndex, level + 1, ws::CtxUser);
                ++element;
            }
            break;
        case ws::CtxUser:
            // A null result means no record exists at index, and the member is then skipped.
            if (GenUserDescr *user = ws::parser::at(result, index)) {
                if (child.first == "roles")
                    ws::parser::appendTexts(user->roles, child.second, level + 1, "Role ");
                else if (ws::parser::assignField(ws::account_fields::kUserFields, *user, child.first, child.second))
                    ws::parser::trace(level, child.first, child.second.data());
            }
            break;
        // Other contexts are ignored, so the walk returns 0 without reading.
        default:
            break;
        }
    }
    return 0;
}


#endif // ACCOUNT_PARSERS_H
