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
    CtxPcbDesignHouse = 26,
    CtxUploadTicket = 1,
    CtxUrlHeaders = 2,
    CtxPermittedCompany = 27,
    // The "DFMProfiles" array of a permitted company: only its elements
    // count there, so an object sent in its place cannot rename the company.
    CtxPermittedProfiles = 28
};
}

WS_DECLARE_PARSER(GetCompanyInfoRespParcer, ManufacturerInfo);

// The identifier of a new profile: the value of the last root member. An
// empty or missing identifier fails with 293111 and leaves the result as it
// was, since later requests would put it in their paths.
WS_DECLARE_PARSER(CreateNewProfileRespParcer, QString);

// (profile id, profile name) per profile.
WS_DECLARE_PARSER(DfmProfilesListParcer, QList<QPair<QString, QString>>);

// (status, error message) of a profile's processing.
WS_DECLARE_PARSER(ProfileStatusRespParcer, QPair<QString, QString>);

WS_DECLARE_PARSER(GetProfileMetadataRespParcer, DfmProfileMetaData);

WS_DECLARE_PARSER(ManufDfmProfilesListParcer, QList<DfmProfileMetaData>);

WS_DECLARE_PARSER(UploadProfileRespParcer, UploadProfileResp);

WS_DECLARE_PARSER(GetPermittedCompaniesRespParcer, QList<PermittedCompanyInfo>);

// The presigned address of a download-address reply: the value of the first
// member, in document order at any depth, whose key KeyRule accepts, with
// its JSON escapes decoded. Without one (missing, empty or null) the reply
// is an empty reply (293111): there is nothing to download from.
template <class KeyRule, class T = QString>
class DownloadUrlRespParcerT : public ParserBase<T>
{
public:
    int parse(T &result, int index, int subIndex, int subSubIndex, int level, int context) override;

private:
    static const boost::property_tree::ptree *find(const boost::property_tree::ptree &node, std::string &key);
};

namespace ws {
// The key of the profile-manager download reply.
struct ProfileDownloadUrlKey
{
    static bool accepts(const std::string &key) { return key == "presignedUrlForDfmProfileDownload"; }
};
// The constraint-set services name their address with any key ending in "URL".
struct CsFileUrlKey
{
    static bool accepts(const std::string &key)
    {
        return key.size() >= 3 && key.compare(key.size() - 3, 3, "URL") == 0;
    }
};
} // namespace ws

using ProfileDownloadUrlParcer = DownloadUrlRespParcerT<ws::ProfileDownloadUrlKey>;
using CsFileDownloadUrlParcer = DownloadUrlRespParcerT<ws::CsFileUrlKey>;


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

inline const std::array<Field<DfmProfileMetaData>, 8> kMetaDataFields = {{
    textField("DFMProfileId", &DfmProfileMetaData::dfmProfileId),
    textField("DFMProfileName", &DfmProfileMetaData::dfmProfileName),
    textField("ProfileStatus", &DfmProfileMetaData::profileStatus),
    boolField("ConstraintSetExpose", &DfmProfileMetaData::constraintSetExpose),
    textField("CSFileName", &DfmProfileMetaData::csFileName),
    textField("UpdateFileDate", &DfmProfileMetaData::updateFileDate),
    textField("UpdateDate", &DfmProfileMetaData::updateDate),
    textField("UpdateBy", &DfmProfileMetaData::updateBy),
}};

inline const std::array<Field<PermittedCompanyInfo>, 2> kPermittedCompanyFields = {{
    textField("Name", &PermittedCompanyInfo::name),
    textField("TenantID", &PermittedCompanyInfo::tenantId),
}};

// Of a permitted company's profiles the service sends only these members.
inline const std::array<Field<DfmProfileInfo>, 5> kPermittedProfileFields = {{
    textField("DFMProfileId", &DfmProfileInfo::dfmProfileId),
    textField("DFMProfileName", &DfmProfileInfo::dfmProfileName),
    textField("ProfileStatus", &DfmProfileInfo::profileStatus),
    textField("UpdateFileDate", &DfmProfileInfo::updateFileDate),
    boolField("ConstraintSetExpose", &DfmProfileInfo::constraintSetExpose),
}};

// The value text of the last member of node named key, or empty.
inline QString lastText(const Node &node, const char *key)
{
    QString value;
    for (const auto &child : node)
        if (child.first == key)
            value = text(child.second);
    return value;
}

// Element header of the profile replies: "<word><n>." rather than "<word><n>:".
inline void traceElement(int level, const char *word, int oneBased)
{
    if (kDebugTrace)
        std::printf("%s%s%d.\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), word, oneBased);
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

template <class T>
int CreateNewProfileRespParcerT<T>::parse(T &result, int, int, int, int level, int)
{
    QString id;
    for (const auto &child : *this->tree) {
        ws::parser::trace(level, child.first, child.second.data());
        id = ws::parser::text(child.second);
    }
    if (id.isEmpty())
        return ws::ErrEmptyReply;
    result = id;
    return 0;
}

// An element is read whole: its id is known before its name appends the
// pair, so a name that precedes its id still pairs with it.
template <class T>
int DfmProfilesListParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int, int)
{
    const QString id = ws::profile_fields::lastText(*this->tree, "dfmProfileId");
    int n = 0;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        if (ws::parser::isElement(key)) {
            ws::profile_fields::traceElement(0, "dfmProfile ", ++n);
            this->descend(child.second, result, index, subIndex, subSubIndex, 0, ws::CtxProfileRoot);
        } else if (key == "dfmProfileId") {
            ws::parser::trace(0, key, child.second.data());
        } else if (key == "dfmProfileName") {
            ws::parser::trace(0, key, child.second.data());
            result.append(qMakePair(id, ws::parser::text(child.second)));
        }
    }
    return 0;
}

template <class T>
int ProfileStatusRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int, int)
{
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        if (ws::parser::isElement(key)) {
            if (ws::kDebugTrace)
                std::printf("Dfm profile status response:\n");
            this->descend(child.second, result, index, subIndex, subSubIndex, 0, ws::CtxProfileRoot);
        } else if (key == "dfmProfileStatus") {
            result.first = ws::parser::text(child.second);
            ws::parser::trace(0, key, child.second.data());
        } else if (key == "errorMessage") {
            result.second = ws::parser::text(child.second);
            ws::parser::trace(0, key, child.second.data());
        }
    }
    return 0;
}

template <class T>
int GetProfileMetadataRespParcerT<T>::parse(T &result, int, int, int, int level, int)
{
    for (const auto &child : *this->tree)
        ws::parser::assignTraced(ws::profile_fields::kMetaDataFields, result, child.first, child.second, level);
    return 0;
}

template <class T>
int ManufDfmProfilesListParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int, int)
{
    int n = 0;
    for (const auto &child : *this->tree) {
        if (ws::parser::isElement(child.first)) {
            ws::profile_fields::traceElement(0, "dfmProfile ", ++n);
            this->descend(child.second, result, ws::parser::appendDefault(result), subIndex, subSubIndex, 0,
                          ws::CtxProfileRoot);
        } else if (DfmProfileMetaData *meta = ws::parser::at(result, index)) {
            ws::parser::assignTraced(ws::profile_fields::kMetaDataFields, *meta, child.first, child.second, 0);
        }
    }
    return 0;
}

// A header element is read whole, so the order of its name and value does
// not matter; an element without "headerValue" adds no header.
template <class T>
int UploadProfileRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level, int context)
{
    using namespace ws::profile_fields;
    int counter = index;
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        if (ws::parser::isElement(key)) {
            traceElement(level, "URL header ", counter + 1);
            this->descend(child.second, result, counter++, subIndex, subSubIndex, level + 1, ws::CtxUrlHeaders);
            continue;
        }
        switch (context) {
        case ws::CtxProfileRoot:
            if (key == "presignedUrlForDfmProfileUpload") {
                this->descend(child.second, result, 0, subIndex, subSubIndex, level + 1, ws::CtxUploadTicket);
            } else if (key == "manufacturerTenantId") {
                result.manufacturerTenantId = ws::parser::text(child.second);
                ws::parser::trace(level, key, child.second.data());
            } else if (key == "dfmProfileId") {
                result.dfmProfileId = ws::parser::text(child.second);
                ws::parser::trace(level, key, child.second.data());
            }
            break;
        case ws::CtxUploadTicket:
            if (key == "presignedUrl") {
                result.presignedUrl = ws::parser::text(child.second);
                ws::parser::traceUrl(level, key, child.second.data());
            } else if (key == "urlHeaders") {
                this->descend(child.second, result, 0, subIndex, subSubIndex, level + 1, ws::CtxUrlHeaders);
            }
            break;
        case ws::CtxUrlHeaders:
            if (key == "headerName") {
                ws::parser::trace(level, key, child.second.data());
            } else if (key == "headerValue") {
                // Header values of a presigned upload may be signing material.
                if (ws::kDebugTrace)
                    std::printf("%s%s: <%d bytes>\n", std::string(size_t(level), '\t').c_str(), key.c_str(),
                                int(child.second.data().size()));
                result.urlHeaders.append(
                    qMakePair(lastText(*this->tree, "headerName"), ws::parser::text(child.second)));
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

template <class T>
int GetPermittedCompaniesRespParcerT<T>::parse(T &result, int index, int subIndex, int subSubIndex, int level,
                                               int context)
{
    using namespace ws::profile_fields;
    int n = 0;
    PermittedCompanyInfo *company = ws::parser::at(result, index);
    for (const auto &child : *this->tree) {
        const std::string &key = child.first;
        switch (context) {
        case ws::CtxProfileRoot:
            if (ws::parser::isElement(key)) {
                traceElement(level, "Manufacturer ", ++n);
                this->descend(child.second, result, ws::parser::appendDefault(result), 0, subSubIndex, level + 1,
                              ws::CtxPermittedCompany);
            }
            break;
        case ws::CtxPermittedCompany:
            if (!company)
                break;
            if (key == "DFMProfiles")
                this->descend(child.second, result, index, ws::parser::pastEnd(company->dfmProfiles), subSubIndex,
                              level + 1, ws::CtxPermittedProfiles);
            else
                ws::parser::assignTraced(kPermittedCompanyFields, *company, key, child.second, level);
            break;
        case ws::CtxPermittedProfiles:
            if (company && ws::parser::isElement(key)) {
                traceElement(level, "DFM profile ", ++n);
                this->descend(child.second, result, index, ws::parser::appendDefault(company->dfmProfiles),
                              subSubIndex, level + 1, ws::CtxDfmProfile);
            }
            break;
        case ws::CtxDfmProfile:
            if (!company)
                break;
            if (DfmProfileInfo *profile = ws::parser::at(company->dfmProfiles, subIndex))
                ws::parser::assignTraced(kPermittedProfileFields, *profile, key, child.second, level);
            break;
        default:
            break;
        }
    }
    return 0;
}

template <class KeyRule, class T>
const boost::property_tree::ptree *DownloadUrlRespParcerT<KeyRule, T>::find(const boost::property_tree::ptree &node,
                                                                           std::string &key)
{
    for (const auto &child : node) {
        if (child.second.empty()) {
            if (!child.first.empty() && KeyRule::accepts(child.first)) {
                key = child.first;
                return &child.second;
            }
        } else if (const boost::property_tree::ptree *found = find(child.second, key)) {
            return found;
        }
    }
    return nullptr;
}

template <class KeyRule, class T>
int DownloadUrlRespParcerT<KeyRule, T>::parse(T &result, int, int, int, int level, int)
{
    std::string key;
    const boost::property_tree::ptree *value = find(*this->tree, key);
    // A JSON null arrives as the text "null": no address either.
    if (!value || value->data().empty() || value->data() == "null")
        return ws::ErrEmptyReply;
    ws::parser::traceUrl(level, key, value->data());
    result = ws::parser::text(*value);
    return 0;
}

#endif // PROFILE_PARSERS_H
