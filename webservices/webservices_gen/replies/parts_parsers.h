/*
 * Turns JSON replies of the parts-library service into lists of records. Each tree parser's parse
 * handles one level of a parsed reply per call. The context says what the current node is, and
 * index, subIndex and subSubIndex locate the record being filled. descend hands a child node to a
 * further call with a new context and position. A root element appends a default record through
 * appendDefault and descends with that record's index, so keys met below it land on it, and the
 * field tables map each key to a record member. Validation replies skip the tree:
 * readBomValidation reads them from the parser's events.
 */
#ifndef PARTS_PARSERS_H
#define PARTS_PARSERS_H

#include "parser_base.h"
#include "parts_records.h"
#include "parts_validation_reader.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <string>

// Context values of the parts-library replies.
namespace ws {
// The same values steer both the tree walks below and the Reader in parts_validation_reader.cpp,
// which stores them in its Plan; changing one changes how both read a reply.
enum PartsContext {
    CtxPartsRoot = 0,
    CtxManufValidation = 4,
    CtxManufMatches = 5,
    CtxBomLine = 6,
    CtxPossibleParts = 7,
    CtxFoundPart = 8,
    CtxKeyValues = 9,
    CtxManufacturer = 10,
    CtxSystemAttributes = 11,
    CtxUserAttributes = 12,
    CtxSystemAttributeDef = 13,
    CtxUserAttributeDef = 14,
    CtxAlias = 15,
    CtxAliasCustomer = 16,
    CtxCustomer = 18
};
}

// The parse definitions below belong to templates named with a T suffix
// (FindAllCustomersRespParcerT and so on); the second argument is the result type they fill.
WS_DECLARE_PARSER(FindAllCustomersRespParcer, QList<GenCustomer>);

WS_DECLARE_PARSER(FindPackageRespParcer, QList<QPair<QString, QString>>);

WS_DECLARE_PARSER(FindPartRespParcer, QList<GenFindPartsResp>);

WS_DECLARE_PARSER(GetPartsByCpnRespParcer, QList<GenPartData>);

WS_DECLARE_PARSER(GetAllManufacturersAliasesRespParcer, QList<GenManufacturerAliases>);

WS_DECLARE_PARSER(GetAllManufacturersRespParcer, QList<GenManufacturerData>);

WS_DECLARE_PARSER(ManufValidationRespParcer, QList<ManufacturerValidation>);

// Validation replies of large BOMs run to many megabytes: they are read
// straight into the result from the parser's events, never as a tree (see
// parts_validation_reader.h), debug trace included.
template <class T = QList<GenPartValidation>>
class PartsValidationRespParcerT : public ParserBase<T>
{
public:
    // Reads the whole body itself and fills result directly, so parse is never the reading step
    // for this reply type.
    int parseReply(const QByteArray &body, T &result) override;
    // No tree to walk: parseReply does the reading.
    int parse(T &, int, int, int, int, int) override { return 0; }
};
using PartsValidationRespParcer = PartsValidationRespParcerT<>;


namespace ws {
namespace parts_fields {
using namespace ws::parser;

// The array size must equal the number of entries: fewer entries than the size leave
// default-constructed Field values at the end, and more do not compile.
inline const std::array<Field<GenCustomer>, 2> kCustomerFields = {{
    textField("id", &GenCustomer::id),
    textField("name", &GenCustomer::name),
}};

// requests, lastAccess and partExist go through int, double and bool fields; the other six are
// copied as text.
inline const std::array<Field<GenPartData>, 9> kPartDataFields = {{
    intField("requests", &GenPartData::requests),
    doubleField("lastAccess", &GenPartData::lastAccess),
    boolField("partExist", &GenPartData::partExist),
    textField("guid", &GenPartData::guid),
    textField("cpn", &GenPartData::cpn),
    textField("mpn", &GenPartData::mpn),
    textField("manufacturer", &GenPartData::manufacturer),
    textField("manufacturerId", &GenPartData::manufacturerId),
    textField("description", &GenPartData::description),
}};

inline const std::array<Field<GenManufacturerAliases>, 4> kAliasFields = {{
    textField("guid", &GenManufacturerAliases::guid),
    textField("manufacturerId", &GenManufacturerAliases::manufacturerId),
    textField("type", &GenManufacturerAliases::type),
    textField("name", &GenManufacturerAliases::name),
}};

// systemAttributes and userAttributes are absent here because GetAllManufacturersRespParcerT
// descends into them instead of assigning them.
inline const std::array<Field<GenManufacturerData>, 11> kManufacturerFields = {{
    doubleField("creationDate", &GenManufacturerData::creationDate),
    doubleField("lastChangedDate", &GenManufacturerData::lastChangedDate),
    textField("guid", &GenManufacturerData::guid),
    textField("id", &GenManufacturerData::id),
    textField("description", &GenManufacturerData::description),
    textField("owner", &GenManufacturerData::owner),
    textField("changeOwner", &GenManufacturerData::changeOwner),
    textField("url", &GenManufacturerData::url),
    textField("email", &GenManufacturerData::email),
    textField("parent", &GenManufacturerData::parent),
    textField("type", &GenManufacturerData::type),
}};

inline const std::array<Field<GenManufacturerAttribute>, 4> kAttributeFields = {{
    textField("guid", &GenManufacturerAttribute::guid),
    textField("owner", &GenManufacturerAttribute::owner),
    textField("key", &GenManufacturerAttribute::key),
    textField("value", &GenManufacturerAttribute::value),
}};

// Filled only from the attributeDefinition member of an attribute, into
// GenManufacturerAttribute::attributeDefinition.
inline const std::array<Field<GenManufacturerAttributeDef>, 10> kAttributeDefFields = {{
    boolField("readOnly", &GenManufacturerAttributeDef::readOnly),
    boolField("system", &GenManufacturerAttributeDef::system),
    textField("guid", &GenManufacturerAttributeDef::guid),
    textField("category", &GenManufacturerAttributeDef::category),
    textField("name", &GenManufacturerAttributeDef::name),
    textField("systemName", &GenManufacturerAttributeDef::systemName),
    textField("description", &GenManufacturerAttributeDef::description),
    textField("legalValues", &GenManufacturerAttributeDef::legalValues),
    textField("defaultValues", &GenManufacturerAttributeDef::defaultValues),
    textField("attributeType", &GenManufacturerAttributeDef::attributeType),
}};

// The member of an attribute element that carries its definition.
constexpr const char *kAttributeDefKey = "attributeDefinition";

// Used for the standalone manufacturer-validation reply; matches is absent because it is read as a
// nested array.
inline const std::array<Field<ManufacturerValidation>, 3> kManufValidationFields = {{
    textField("name", &ManufacturerValidation::name),
    textField("matchType", &ManufacturerValidation::matchType),
    boolField("valid", &ManufacturerValidation::valid),
}};

// Inside a bill-of-materials line the service sends JSON null for names it
// could not resolve; those stay empty.
inline const std::array<Field<ManufacturerValidation>, 3> kLineManufValidationFields = {{
    nullAwareField("name", &ManufacturerValidation::name),
    nullAwareField("matchType", &ManufacturerValidation::matchType),
    boolField("valid", &ManufacturerValidation::valid),
}};

// manufacturerValidation and possibleParts are absent because the Reader walks into them with
// their own contexts.
inline const std::array<Field<GenPartValidation>, 8> kBomLineFields = {{
    intField("id", &GenPartValidation::id),
    intField("parentId", &GenPartValidation::parentId),
    nullAwareField("mpn", &GenPartValidation::mpn),
    nullAwareField("cpn", &GenPartValidation::cpn),
    nullAwareField("manufacturer", &GenPartValidation::manufacturer),
    nullAwareField("mcode", &GenPartValidation::mcode),
    nullAwareField("description", &GenPartValidation::description),
    nullAwareField("type", &GenPartValidation::type),
}};

// Applied by the Reader to the possible part whose index it carries as subSubIndex; at most
// kMaxPossibleParts parts are kept per line.
inline const std::array<Field<GenPossiblePart>, 9> kPossiblePartFields = {{
    nullAwareField("mpn", &GenPossiblePart::mpn),
    nullAwareField("mcode", &GenPossiblePart::mcode),
    nullAwareField("id", &GenPossiblePart::id),
    nullAwareField("pkgName", &GenPossiblePart::pkgName),
    nullAwareField("pkgId", &GenPossiblePart::pkgId),
    nullAwareField("reason", &GenPossiblePart::reason),
    nullAwareField("location", &GenPossiblePart::location),
    nullAwareField("status", &GenPossiblePart::status),
    boolField("recommended", &GenPossiblePart::recommended),
}};

// One element of a "matches" array, read whole before it joins the three
// lists: a match that lacks a key still adds an (empty) entry to every list,
// so entry i of each list keeps belonging to match i whatever the key order.
struct MatchEntry
{
    QString id;
    QString description;
    QString type;
};

// Text fields for ManufValidationRespParcerT's tree walk, through appendMatch.
inline const std::array<Field<MatchEntry>, 3> kMatchFields = {{
    textField("id", &MatchEntry::id),
    textField("description", &MatchEntry::description),
    textField("type", &MatchEntry::type),
}};

// The null-aware variant, used by the Reader for matches inside a bill-of-materials line.
inline const std::array<Field<MatchEntry>, 3> kLineMatchFields = {{
    nullAwareField("id", &MatchEntry::id),
    nullAwareField("description", &MatchEntry::description),
    nullAwareField("type", &MatchEntry::type),
}};

// Reads one match element into a MatchEntry and appends it to all three lists; level only sets the
// debug trace's indentation.
template <class Table>
void appendMatch(ManufacturerMatches &matches, const Table &table, const Node &element, int level)
{
    MatchEntry entry;
    for (const auto &child : element) {
        // Only keys found in the table are traced; other keys, and nested containers, leave the
        // entry unchanged.
        if (assignField(table, entry, child.first, child.second))
            trace(level, child.first, child.second.data());
    }
    // All three appends happen whatever keys were seen. For example, {"type":"x","id":"7"} adds
    // "7" to ids, "" to descriptions and "x" to types.
    matches.ids.append(entry.id);
    matches.descriptions.append(entry.description);
    matches.types.append(entry.type);
}

} // namespace parts_fields
} // namespace ws

// Two levels: the root's elements each become a GenCustomer, and the next call fills that
// customer's keys through kCustomerFields. n numbers only this call's elements, for the trace
// header.
template <class T>
int FindAllCustomersRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    using namespace ws::parts_fields;
    int n = 0;
    for (const auto &child : *this->tree) {
        if (context == ws::CtxPartsRoot) {
            if (ws::parser::isElement(child.first)) {
                ws::parser::traceHeader(level, "Customer ", ++n);
                this->descend(child.second, result, appendDefault(result), subIndex, subSubIndex, level + 1,
                              ws::CtxCustomer);
            }
        } else if (context == ws::CtxCustomer) {
            // A key whose index names no record is skipped.
            if (GenCustomer *customer = ws::parser::at(result, index))
                assignTraced(kCustomerFields, *customer, child.first, child.second, level);
        }
    }
    return 0;
}

// Unlike the parsers with contexts, each call treats element children as new pairs and other keys
// as members of the pair at index; level and context are ignored, and the trace always uses depth
// 0.
template <class T>
int FindPackageRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int, int)
{
    int n = 0;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        if (ws::parser::isElement(key)) {
            if (ws::kDebugTrace)
                std::printf("package %d.\n", ++n);
            // The element's own content is read by the same parse, with the new pair's index, so
            // its id and name set first and second.
            this->descend(child.second, result, ws::parts_fields::appendDefault(result), subIndex, subSubIndex, 0,
                          ws::CtxPartsRoot);
            continue;
        }
        QPair<QString, QString> *package = ws::parser::at(result, index);
        if (!package)
            continue;
        if (key == "id") {
            package->first = ws::parser::text(child.second);
            ws::parser::trace(0, key, child.second.data());
        } else if (key == "name") {
            package->second = ws::parser::text(child.second);
            ws::parser::trace(0, key, child.second.data());
        }
    }
    return 0;
}

// Three levels: root elements become GenFindPartsResp records, and "keyValues" leads to
// CtxKeyValues. There each element appends one (key, value) pair and is read in the same context
// with that pair's index as subIndex.
template <class T>
int FindPartRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    using namespace ws::parts_fields;
    int n = 0;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        switch (context) {
        case ws::CtxPartsRoot:
            if (ws::parser::isElement(key)) {
                ws::parser::traceHeader(level, "package ", ++n);
                this->descend(child.second, result, appendDefault(result), subIndex, subSubIndex, level + 1,
                              ws::CtxFoundPart);
            }
            break;
        case ws::CtxFoundPart:
            if (GenFindPartsResp *part = ws::parser::at(result, index)) {
                if (key == "id") {
                    part->id = ws::parser::text(child.second);
                    ws::parser::trace(level, key, child.second.data());
                } else if (key == "keyValues") {
                    // The handed-down subIndex is pastEnd of the list rather than an existing
                    // pair's index. Only an element child appends a pair and hands down its real
                    // index.
                    this->descend(child.second, result, index, pastEnd(part->keyValues), subSubIndex, level + 1,
                                  ws::CtxKeyValues);
                }
            }
            break;
        case ws::CtxKeyValues: {
            GenFindPartsResp *part = ws::parser::at(result, index);
            if (!part)
                break;
            if (ws::parser::isElement(key)) {
                ws::parser::traceHeader(level, "keyValue ", ++n);
                // For example, keyValues [{"key":"a","value":"1"}] first appends pair 0, then the
                // nested call sets its first to "a" and its second to "1".
                this->descend(child.second, result, index, appendDefault(part->keyValues), subSubIndex, level + 1,
                              ws::CtxKeyValues);
            } else if (QPair<QString, QString> *pair = ws::parser::at(part->keyValues, subIndex)) {
                if (key == "key") {
                    pair->first = ws::parser::text(child.second);
                    ws::parser::trace(level, key, child.second.data());
                } else if (key == "value") {
                    pair->second = ws::parser::text(child.second);
                    ws::parser::trace(level, key, child.second.data());
                }
            }
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// Same shape as FindPackageRespParcerT: element children append a GenPartData, and every other key
// is set on the part at index through kPartDataFields, traced at depth 0.
template <class T>
int GetPartsByCpnRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int, int)
{
    int n = 0;
    for (const auto &child : *this->tree) {
        if (ws::parser::isElement(child.first)) {
            if (ws::kDebugTrace)
                std::printf("part %d.\n", ++n);
            this->descend(child.second, result, ws::parts_fields::appendDefault(result), subIndex, subSubIndex, 0,
                          ws::CtxPartsRoot);
        } else if (GenPartData *part = ws::parser::at(result, index)) {
            ws::parts_fields::assignTraced(ws::parts_fields::kPartDataFields, *part, child.first, child.second, 0);
        }
    }
    return 0;
}

// Root elements become alias records. The "customer" member descends with the same index into
// CtxAliasCustomer, and every other key goes through kAliasFields.
template <class T>
int GetAllManufacturersAliasesRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level,
                                                    int context)
{
    using namespace ws::parts_fields;
    int n = 0;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        switch (context) {
        case ws::CtxPartsRoot:
            if (ws::parser::isElement(key)) {
                ws::parser::traceHeader(level, "Alias ", ++n);
                this->descend(child.second, result, appendDefault(result), subIndex, subSubIndex, level + 1,
                              ws::CtxAlias);
            }
            break;
        case ws::CtxAlias:
            if (GenManufacturerAliases *alias = ws::parser::at(result, index)) {
                // The customer object fills the alias's (id, name) pair instead of a separate
                // record, so it keeps the same index.
                if (key == "customer")
                    this->descend(child.second, result, index, subIndex, subSubIndex, level + 1,
                                  ws::CtxAliasCustomer);
                else
                    assignTraced(kAliasFields, *alias, key, child.second, level);
            }
            break;
        case ws::CtxAliasCustomer:
            if (GenManufacturerAliases *alias = ws::parser::at(result, index)) {
                if (key == "id") {
                    alias->customer.first = ws::parser::text(child.second);
                    ws::parser::trace(level, key, child.second.data());
                } else if (key == "name") {
                    alias->customer.second = ws::parser::text(child.second);
                    ws::parser::trace(level, key, child.second.data());
                }
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

// Root elements become manufacturers. Their system and user attribute arrays are read with the
// same pair of contexts, one element per attribute, and each attribute's definition is read one
// level deeper.
template <class T>
int GetAllManufacturersRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level,
                                             int context)
{
    using namespace ws::parts_fields;
    int n = 0;
    // index stays fixed for the whole call, so the manufacturer is looked up once before the loop.
    GenManufacturerData *manufacturer = ws::parser::at(result, index);
    // system picks which of the two attribute lists both the list contexts and the definition
    // contexts use.
    const bool system = context == ws::CtxSystemAttributes || context == ws::CtxSystemAttributeDef;
    QList<GenManufacturerAttribute> *attributes =
        !manufacturer ? nullptr : system ? &manufacturer->systemAttributes : &manufacturer->userAttributes;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        switch (context) {
        case ws::CtxPartsRoot:
            if (ws::parser::isElement(key)) {
                ws::parser::traceHeader(level, "Manufacturer ", ++n);
                this->descend(child.second, result, appendDefault(result), subIndex, subSubIndex, level + 1,
                              ws::CtxManufacturer);
            }
            break;
        case ws::CtxManufacturer:
            if (!manufacturer)
                break;
            if (key == "systemAttributes")
                this->descend(child.second, result, index, pastEnd(manufacturer->systemAttributes), subSubIndex,
                              level + 1, ws::CtxSystemAttributes);
            else if (key == "userAttributes")
                this->descend(child.second, result, index, pastEnd(manufacturer->userAttributes), subSubIndex,
                              level + 1, ws::CtxUserAttributes);
            else
                assignTraced(kManufacturerFields, *manufacturer, key, child.second, level);
            break;
        case ws::CtxSystemAttributes:
        case ws::CtxUserAttributes:
            if (!attributes)
                break;
            if (ws::parser::isElement(key)) {
                ws::parser::traceHeader(level, system ? "system attribute " : "user attribute ", ++n);
                // The context is handed down unchanged, but with the new attribute's index as
                // subIndex, so the nested call sees the attribute's own keys.
                this->descend(child.second, result, index, appendDefault(*attributes), subSubIndex, level + 1,
                              context);
            } else if (GenManufacturerAttribute *attribute = ws::parser::at(*attributes, subIndex)) {
                // For example, {"key":"k","attributeDefinition":{"name":"n"}} sets attribute.key
                // to "k", then in the definition context sets attributeDefinition.name to "n" on
                // the same subIndex.
                if (key == kAttributeDefKey)
                    this->descend(child.second, result, index, subIndex, subSubIndex, level + 1,
                                  system ? ws::CtxSystemAttributeDef : ws::CtxUserAttributeDef);
                else
                    assignTraced(kAttributeFields, *attribute, key, child.second, level);
            }
            break;
        case ws::CtxSystemAttributeDef:
        case ws::CtxUserAttributeDef:
            if (!attributes)
                break;
            if (GenManufacturerAttribute *attribute = ws::parser::at(*attributes, subIndex))
                assignTraced(kAttributeDefFields, attribute->attributeDefinition, key, child.second, level);
            break;
        default:
            break;
        }
    }
    return 0;
}

// A manufacturer element makes a record only when it carries "valid"; the
// element is looked at whole first, so where "valid" stands among its keys
// does not matter and its matches always land on its own record.
template <class T>
int ManufValidationRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    using namespace ws::parts_fields;
    int n = 0;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        switch (context) {
        case ws::CtxPartsRoot:
            if (!ws::parser::isElement(key))
                break;
            // n counts every element, including those without "valid", so trace numbers keep the
            // element's position in the reply.
            ++n;
            // find looks only at the element's direct children; an element lacking "valid" is
            // skipped whole, matches included.
            if (child.second.find("valid") != child.second.not_found()) {
                if (ws::kDebugTrace)
                    std::printf("manufacturer %d: \n", n);
                this->descend(child.second, result, appendDefault(result), subIndex, subSubIndex, level + 1,
                              ws::CtxManufValidation);
            }
            break;
        case ws::CtxManufValidation:
            if (ManufacturerValidation *record = ws::parser::at(result, index)) {
                if (key == "matches")
                    this->descend(child.second, result, index, subIndex, subSubIndex, level + 1,
                                  ws::CtxManufMatches);
                else
                    assignTraced(kManufValidationFields, *record, key, child.second, level);
            }
            break;
        case ws::CtxManufMatches:
            if (ManufacturerValidation *record = ws::parser::at(result, index)) {
                if (ws::parser::isElement(key)) {
                    if (ws::kDebugTrace)
                        std::printf("manufacturer match %d.\n", ++n);
                    // Each match element is read whole by appendMatch instead of through a further
                    // context, keeping the three lists aligned.
                    appendMatch(record->matches, kMatchFields, child.second, level + 1);
                }
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

template <class T>
int PartsValidationRespParcerT<T>::parseReply(const QByteArray &body, T &result)
{
    // constData is NUL-terminated and readBomValidation measures the text with strlen, so reading
    // stops at the first zero byte of the body.
    const char *text = body.constData();
    int ignored = 0;
    if (ws::kDebugTrace)
        std::printf("PARSING REQUEST REPLY START >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    // Lines past mMaxElements are counted in ignored instead of read. On failure readBomValidation
    // has not touched result; on success it swaps its lines in when result is empty and appends
    // them otherwise.
    if (!ws::parser::readBomValidation(text, result, this->mMaxElements, &ignored)) {
        ws::parser::reportNotJson(text);
        return ws::ErrNotJson;
    }
    // Runs only after a successful read, with the number of lines left out.
    this->reportIgnored(ignored);
    if (ws::kDebugTrace)
        std::printf("PARSING REQUEST REPLY END <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    return 0;
}

#endif // PARTS_PARSERS_H
