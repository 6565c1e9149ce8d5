#ifndef PROFILE_PARSERS_H
#define PROFILE_PARSERS_H

#include "parser_base.h"
#include "profile_records.h"

#include <QList>

#include <array>
#include <cstdio>
#include <string>

// Context values of the profile and company replies.
namespace ws {
enum ProfileContext {
    CtxProfileRoot = 0,
    CtxDfmProfile = 19,
    CtxContactPerson = 20,
    CtxCsFile = 21,
    CtxCountry = 22,
    CtxPcbFabrication = 23,
    CtxOem = 24,
    CtxPcbAssembly = 25,
    CtxPcbDesignHouse = 26
};
}

template <class T = ManufacturerInfo>
class GetCompanyInfoRespParcerT : public ParserBase<T>
{
public:
    int parse(T &result, int index, int subIndex, int subSubIndex, int level, int context) override;
};
using GetCompanyInfoRespParcer = GetCompanyInfoRespParcerT<>;


namespace ws {
namespace profile_fields {
using namespace ws::parser;

inline const std::array<Field<ContactInfo>, 3> kContactFields = {{
    textField("PersonName", &ContactInfo::personName),
    textField("Email", &ContactInfo::email),
    textField("PhoneNumber", &ContactInfo::phoneNumber),
}};

// "AditionalInformation" is the key as the service spells it.
inline const std::array<Field<DfmProfileInfo>, 11> kDfmProfileFields = {{
    textField("DFMProfileId", &DfmProfileInfo::dfmProfileId),
    textField("DFMProfileName", &DfmProfileInfo::dfmProfileName),
    textField("AditionalInformation", &DfmProfileInfo::additionalInformation),
    textField("ProfileStatus", &DfmProfileInfo::profileStatus),
    textField("CSFileName", &DfmProfileInfo::csFileName),
    boolField("IsFileUploaded", &DfmProfileInfo::isFileUploaded),
    boolField("IsNew", &DfmProfileInfo::isNew),
    textField("UpdateFileDate", &DfmProfileInfo::updateFileDate),
    textField("UpdateDate", &DfmProfileInfo::updateDate),
    textField("UpdateBy", &DfmProfileInfo::updateBy),
    boolField("ConstraintSetExpose", &DfmProfileInfo::constraintSetExpose),
}};

inline const std::array<Field<ManufacturerInfo>, 11> kCompanyRootFields = {{
    textField("CompanyType", &ManufacturerInfo::companyType),
    textField("Name", &ManufacturerInfo::name),
    textField("TenantID", &ManufacturerInfo::tenantId),
    textField("WebsiteURL", &ManufacturerInfo::websiteUrl),
    textField("AboutUs", &ManufacturerInfo::aboutUs),
    textField("Base64Logo", &ManufacturerInfo::base64Logo),
    textField("LogoUpdateDate", &ManufacturerInfo::logoUpdateDate),
    boolField("IsOEM", &ManufacturerInfo::isOem),
    boolField("IsPCBAssembly", &ManufacturerInfo::isPcbAssembly),
    boolField("IsPCBDesignHouse", &ManufacturerInfo::isPcbDesignHouse),
    boolField("IsPCBFabrication", &ManufacturerInfo::isPcbFabrication),
}};

// The last capability key is 19 characters long as the service sends it.
inline const std::array<Field<ManufacturerInfo>, 7> kFabricationFields = {{
    boolField("Prototype", &ManufacturerInfo::prototype),
    boolField("LowMed", &ManufacturerInfo::lowMed),
    boolField("MassProduction", &ManufacturerInfo::massProduction),
    boolField("HDI", &ManufacturerInfo::hdi),
    boolField("Multilayer", &ManufacturerInfo::multilayer),
    boolField("ICSubstrate", &ManufacturerInfo::icSubstrate),
    boolField("FlexRigidFlexRigidF", &ManufacturerInfo::flexRigidFlex),
}};

// The member keys of these objects are not settled with the service; "???"
// stands until they are, so the fields stay empty in practice.
inline const std::array<Field<ManufacturerInfo>, 1> kCountryFields = {{textField("Name", &ManufacturerInfo::country)}};
inline const std::array<Field<ManufacturerInfo>, 1> kOemFields = {{textField("???", &ManufacturerInfo::oemInfo)}};
inline const std::array<Field<ManufacturerInfo>, 1> kAssemblyFields = {
    {textField("???", &ManufacturerInfo::pcbAssemblyInfo)}};
inline const std::array<Field<ManufacturerInfo>, 1> kDesignHouseFields = {
    {textField("???", &ManufacturerInfo::pcbDesignHouseInfo)}};

// Root members that are objects or arrays, and the context each is walked in.
struct Nested
{
    const char *key;
    int context;
};
inline const std::array<Nested, 8> kCompanyNested = {{
    {"ContactPerson", CtxContactPerson},
    {"DFMProfiles", CtxDfmProfile},
    {"Country", CtxCountry},
    {"PCBFabrication", CtxPcbFabrication},
    {"OEM", CtxOem},
    {"PCBAssembly", CtxPcbAssembly},
    {"PCBDesignHouse", CtxPcbDesignHouse},
    {"CSFile", CtxCsFile},
}};

inline int nestedContext(const std::string &key)
{
    for (const Nested &n : kCompanyNested)
        if (key == n.key)
            return n.context;
    return -1;
}

// Element header of the profile replies: "<word><n>." rather than "<word><n>:".
inline void traceElement(int level, const char *word, int oneBased)
{
    if (kDebugTrace)
        std::printf("%s%s%d.\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), word, oneBased);
}

template <class R, class Table>
void assignTraced(const Table &table, R &record, const std::string &key, const Node &node, int level)
{
    if (assignField(table, record, key, node))
        trace(level, key, node.data());
}

} // namespace profile_fields
} // namespace ws

template <class T>
int GetCompanyInfoRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    using namespace ws::profile_fields;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        if (ws::parser::isElement(key)) {
            // Every array element is a DFM profile, wherever it appears. It is
            // filled at the position it was appended at, so an element can
            // never address a record that belongs to another one.
            result.dfmProfiles.append(DfmProfileInfo());
            const int element = int(result.dfmProfiles.size()) - 1;
            traceElement(level, "DFM profile ", element + 1);
            this->descend(child.second, result, element, subIndex, subSubIndex, level + 1, ws::CtxDfmProfile);
            continue;
        }
        switch (context) {
        case ws::CtxProfileRoot: {
            const int nested = nestedContext(key);
            if (nested >= 0) {
                // Keys of "DFMProfiles" sent as an object address no element
                // and are skipped there.
                this->descend(child.second, result, int(result.dfmProfiles.size()), subIndex, subSubIndex,
                              level + 1, nested);
            } else {
                assignTraced(kCompanyRootFields, result, key, child.second, level);
            }
            break;
        }
        case ws::CtxDfmProfile:
            if (DfmProfileInfo *profile = ws::parser::at(result.dfmProfiles, index))
                assignTraced(kDfmProfileFields, *profile, key, child.second, level);
            break;
        case ws::CtxContactPerson:
            assignTraced(kContactFields, result.contactPerson, key, child.second, level);
            break;
        case ws::CtxCsFile:
            // Walked for the trace only; nothing of it is kept.
            ws::parser::trace(level, key, child.second.data());
            break;
        case ws::CtxCountry:
            assignTraced(kCountryFields, result, key, child.second, level);
            break;
        case ws::CtxPcbFabrication:
            assignTraced(kFabricationFields, result, key, child.second, level);
            break;
        case ws::CtxOem:
            assignTraced(kOemFields, result, key, child.second, level);
            break;
        case ws::CtxPcbAssembly:
            assignTraced(kAssemblyFields, result, key, child.second, level);
            break;
        case ws::CtxPcbDesignHouse:
            assignTraced(kDesignHouseFields, result, key, child.second, level);
            break;
        default:
            break;
        }
    }
    return 0;
}

#endif // PROFILE_PARSERS_H
