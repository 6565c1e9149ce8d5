// The tenant's reference data: manufacturers, aliases, customers and
// temporary parts.
#include "webservices_proxy.h"

#include "parts_requests.h"
#include "proxy_query_p.h"

#include <cstddef>

// The records are byte-packed with no padding between texts: guid at 2 and category at 67 give 65
// bytes per text. These asserts stop any build from changing the layout the hosts read.
static_assert(sizeof(webservices__attribute_definition) == 522, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, readOnly) == 0, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, system) == 1, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, guid) == 2, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, category) == 67, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, name) == 132, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, systemName) == 197, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, description) == 262, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, legalValues) == 327, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, defaultValues) == 392, "attribute definition layout");
static_assert(offsetof(webservices__attribute_definition, attributeType) == 457, "attribute definition layout");

// An attribute holds its definition inline from offset 260, so 260 + 522 = 782 bytes in all.
static_assert(sizeof(webservices__attribute) == 782, "attribute layout");
static_assert(offsetof(webservices__attribute, owner) == 65, "attribute layout");
static_assert(offsetof(webservices__attribute, key) == 130, "attribute layout");
static_assert(offsetof(webservices__attribute, value) == 195, "attribute layout");
static_assert(offsetof(webservices__attribute, attributeDefinition) == 260, "attribute layout");

// Attribute lists and the manufacturer response share one shape: the pointer at 0, the count at 8
// and the capacity at 12.
static_assert(offsetof(webservices__attribute_list, attributes) == 0, "attribute list layout");
static_assert(offsetof(webservices__attribute_list, num) == 8, "attribute list layout");
static_assert(offsetof(webservices__attribute_list, capacity) == 12, "attribute list layout");

// Two 8-byte dates open the record. Description and url take 513 bytes each (146 to 659, 789 to
// 1302), and guid, id, owner, changeOwner, email and parent take 65 each. The two 16-byte
// attribute lists from 1504 close the record at 1536.
static_assert(sizeof(webservices__manufacturer) == 1536, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, creationDate) == 0, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, lastChangedDate) == 8, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, guid) == 16, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, id) == 81, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, description) == 146, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, owner) == 659, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, changeOwner) == 724, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, url) == 789, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, email) == 1302, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, parent) == 1367, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, type) == 1432, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, systemAttributes) == 1504, "manufacturer layout");
static_assert(offsetof(webservices__manufacturer, userAttributes) == 1520, "manufacturer layout");

static_assert(offsetof(webservices__manufacturers_resp, manufacturers) == 0, "manufacturer result layout");
static_assert(offsetof(webservices__manufacturers_resp, num) == 8, "manufacturer result layout");
static_assert(offsetof(webservices__manufacturers_resp, capacity) == 12, "manufacturer result layout");

// Name, manufacturerId and customerName take 65 bytes each, customerId 36, and type the last 4
// bytes, from 264 to 268.
static_assert(sizeof(webservices__alias_descr) == 268, "alias layout");
static_assert(offsetof(webservices__alias_descr, name) == 33, "alias layout");
static_assert(offsetof(webservices__alias_descr, manufacturerId) == 98, "alias layout");
static_assert(offsetof(webservices__alias_descr, customerName) == 163, "alias layout");
static_assert(offsetof(webservices__alias_descr, customerId) == 228, "alias layout");
static_assert(offsetof(webservices__alias_descr, type) == 264, "alias layout");

// A temporary part is 4 × 65 = 260 bytes and a temporary package is 3 × 65 = 195, one 65-byte text
// per field.
static_assert(sizeof(webservices__temporary_part) == 260, "temporary part layout");
static_assert(offsetof(webservices__temporary_part, manufacturerId) == 65, "temporary part layout");
static_assert(offsetof(webservices__temporary_part, otherMpn) == 130, "temporary part layout");
static_assert(offsetof(webservices__temporary_part, otherManufacturerId) == 195, "temporary part layout");
static_assert(sizeof(webservices__temporary_package) == 195, "temporary package layout");
static_assert(offsetof(webservices__temporary_package, manufacturerId) == 65, "temporary package layout");
static_assert(offsetof(webservices__temporary_package, packageId) == 130, "temporary package layout");

using namespace ws::proxy;

namespace {

// An alias string: guid|customer id|manufacturer id|name.
constexpr size_t kAliasTextSize = 1401;

// Alias messages name the customer they concern.
QByteArray logPrefix(const QByteArray &customer)
{
    // For customer "C1" this gives: Customer (DC) = "C1". It fills the %s that opens the alias
    // messages.
    return "Customer (DC) = \"" + customer + "\". ";
}

void copyAttribute(webservices__attribute &out, const GenManufacturerAttribute &attribute)
{
    // Every text goes through WS_PROXY_COPY_TEXT, so an over-long value is logged and cut to its
    // field instead of failing the record.
    WS_PROXY_COPY_TEXT(out.guid, attribute.guid);
    WS_PROXY_COPY_TEXT(out.owner, attribute.owner);
    WS_PROXY_COPY_TEXT(out.key, attribute.key);
    WS_PROXY_COPY_TEXT(out.value, attribute.value);
    const GenManufacturerAttributeDef &definition = attribute.attributeDefinition;
    webservices__attribute_definition &def = out.attributeDefinition;
    WS_PROXY_COPY_TEXT(def.guid, definition.guid);
    WS_PROXY_COPY_TEXT(def.category, definition.category);
    WS_PROXY_COPY_TEXT(def.name, definition.name);
    WS_PROXY_COPY_TEXT(def.systemName, definition.systemName);
    WS_PROXY_COPY_TEXT(def.description, definition.description);
    WS_PROXY_COPY_TEXT(def.legalValues, definition.legalValues);
    WS_PROXY_COPY_TEXT(def.defaultValues, definition.defaultValues);
    WS_PROXY_COPY_TEXT(def.attributeType, definition.attributeType);
    // The flags reach the host as the bytes 0 or 1.
    def.readOnly = definition.readOnly ? 1 : 0;
    def.system = definition.system ? 1 : 0;
}

// No attributes leave the list null and 0.
int copyAttributes(webservices__attribute_list &out, const QList<GenManufacturerAttribute> &attributes,
                   const char *allocCheck)
{
    // An empty list returns before out is touched, so its fields keep what the record already
    // held.
    if (attributes.isEmpty())
        return 0;
    // hostArray gives null when it cannot allocate, which becomes ErrMemory; allocCheck is the
    // condition text passed along with this file and line.
    out.attributes = static_cast<webservices__attribute *>(
        hostArray(size_t(attributes.size()), sizeof(webservices__attribute), allocCheck, __FILE__, __LINE__));
    if (!out.attributes)
        return ws::ErrMemory;
    // num and capacity are set only once the buffer exists, so a count never stands without its
    // array.
    out.num = out.capacity = attributes.size();
    for (int k = 0; k < attributes.size(); ++k)
        copyAttribute(out.attributes[k], attributes.at(k));
    return 0;
}

void releaseAttributes(webservices__attribute_list &list)
{
    // The array is freed through gen__mem_free, then the pointer and counts are reset so the list
    // reads as empty.
    gen__mem_free(list.attributes, 1, __FILE__, __LINE__);
    list.attributes = nullptr;
    list.num = list.capacity = 0;
}

// A half-made list is of no use to the host: everything goes.
void releaseManufacturers(webservices__manufacturers_resp *resp)
{
    // The attribute lists are released first, because they hang off the manufacturer array freed
    // below.
    for (int i = 0; i < resp->num; ++i) {
        releaseAttributes(resp->manufacturers[i].systemAttributes);
        releaseAttributes(resp->manufacturers[i].userAttributes);
    }
    gen__mem_free(resp->manufacturers, 1, __FILE__, __LINE__);
    resp->manufacturers = nullptr;
    resp->num = resp->capacity = 0;
}

int convertManufacturers(const QList<GenManufacturerData> &manufacturers, webservices__manufacturers_resp *resp)
{
    WS_PROXY_CHECK_PTR(resp);
    // num is zeroed first, so an empty result or a failed allocation leaves the response with no
    // records.
    resp->num = 0;
    if (manufacturers.isEmpty())
        return 0;
    if (!WS_PROXY_ALLOC(resp->manufacturers, manufacturers.size()))
        return ws::ErrMemory;
    // releaseManufacturers walks resp->num records, so the count is set before the copy loop that
    // may fail partway.
    resp->num = resp->capacity = manufacturers.size();
    for (int i = 0; i < manufacturers.size(); ++i) {
        const GenManufacturerData &data = manufacturers.at(i);
        webservices__manufacturer &record = resp->manufacturers[i];
        WS_PROXY_COPY_TEXT(record.guid, data.guid);
        WS_PROXY_COPY_TEXT(record.id, data.id);
        WS_PROXY_COPY_TEXT(record.description, data.description);
        WS_PROXY_COPY_TEXT(record.owner, data.owner);
        WS_PROXY_COPY_TEXT(record.changeOwner, data.changeOwner);
        WS_PROXY_COPY_TEXT(record.url, data.url);
        WS_PROXY_COPY_TEXT(record.email, data.email);
        WS_PROXY_COPY_TEXT(record.parent, data.parent);
        WS_PROXY_COPY_TEXT(record.type, data.type);
        // The dates are copied as plain numbers, with no conversion.
        record.creationDate = data.creationDate;
        record.lastChangedDate = data.lastChangedDate;
        // If either attribute list cannot be allocated, the whole response is released and
        // ErrMemory returned; the || skips the user list once the system list has failed.
        if (copyAttributes(record.systemAttributes, data.systemAttributes,
                           "(resp->manufacturers[i].systemAttributes.attributes) != 0")
                != 0
            || copyAttributes(record.userAttributes, data.userAttributes,
                              "(resp->manufacturers[i].userAttributes.attributes) != 0")
                   != 0) {
            releaseManufacturers(resp);
            return ws::ErrMemory;
        }
    }
    return 0;
}

// Adding and updating an alias differ only in the request and the messages.
template <class Rqst>
int sendAlias(const webservices__alias_descr *alias_descr, const StatusRule &notFound, const StatusRule &exists)
{
    WS_PROXY_CHECK_PTR(alias_descr);
    // customerName is a fixed field that may fill its whole size, so qstrnlen stops at sizeof the
    // field and never reads past it.
    const QByteArray prefix =
        logPrefix(QByteArray(alias_descr->customerName, int(qstrnlen(alias_descr->customerName,
                                                                      sizeof(alias_descr->customerName)))));
    GenAliasDescr alias;
    alias.guid = utf8Field(alias_descr->guid);
    // Only the name is read in the local 8-bit encoding; the other alias texts are read as UTF-8.
    alias.name = localField(alias_descr->name);
    alias.manufacturerId = utf8Field(alias_descr->manufacturerId);
    alias.customerName = utf8Field(alias_descr->customerName);
    alias.customerId = utf8Field(alias_descr->customerId);
    alias.type = alias_descr->type;
    bool done = false;
    // The two rules turn the service's not-found and conflict answers into alias-specific host
    // codes and messages; prefix fills their leading %s.
    return sendQuery<Rqst>(done, HostIdFrom::QueryIdentity, {notFound, exists},
                           [&](RequestData &data) { data.aliasData = alias; }, prefix);
}

// Both temporary-part requests: the flag is set only when the part was made.
template <class Rqst, class Input, class Fill>
int addTemporary(const Input *input, unsigned char *resp, std::initializer_list<StatusRule> rules, Fill &&fill)
{
    // *resp is set to 0 only after both pointer checks, so a rejected call leaves it as the host
    // had it.
    WS_PROXY_CHECK_PTR(resp);
    // The texts are read before anything is sent; a missing record is refused
    // like any other missing argument.
    WS_PROXY_CHECK_PTR(input);
    *resp = 0;
    // made is the query's result slot; only the returned status decides whether the flag becomes
    // 1.
    bool made = false;
    const int status =
        sendQuery<Rqst>(made, HostIdFrom::QueryIdentity, rules, [&](RequestData &data) { fill(data, *input); });
    if (status != 0)
        return status;
    *resp = 1;
    return 0;
}

} // namespace

extern "C" int webservices__proxy_get_all_manufacturers(webservices__manufacturers_resp *resp)
{
    return guarded([&]() -> int {
        // resp is checked before the query, so a bad pointer is refused without any request being
        // sent.
        WS_PROXY_CHECK_PTR(resp);
        QList<GenManufacturerData> manufacturers;
        // The service's not-found answer is logged with message 978 and passed on as ErrNotFound;
        // this query sends no inputs.
        int status = sendQuery<GetAllManufacturersRqst>(
            manufacturers, HostIdFrom::QueryIdentity,
            {{ws::ErrNotFound,
              PROXY_MSG(978, "Get all manufacturers: reading manufacturers from repository ....... FAILED."),
              ws::ErrNotFound}},
            [](RequestData &) {});
        if (status != 0)
            return status;
        // Conversion runs only after a successful query, so a failed query leaves resp as the host
        // passed it.
        status = convertManufacturers(manufacturers, resp);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}

extern "C" int webservices__proxy_get_all_aliases(const char *customerName, const char *customerId, char ***resp,
                                                  int *resp_len)
{
    return guarded([&]() -> int {
        // An unset customerName leaves the log prefix empty instead of being read.
        const QByteArray prefix = WS_PTR_SET(customerName) ? logPrefix(customerName) : QByteArray();
        WS_PROXY_CHECK_PTR2(resp, resp_len);
        *resp = nullptr;
        *resp_len = 0;
        QList<GenManufacturerAliases> response;
        // A server error while reading becomes ErrAliasesNotRead; the customer id is the query's
        // only input.
        const int status = sendQuery<GetAllManufacturersAliasesRqst>(
            response, HostIdFrom::QueryIdentity,
            {{ws::ErrServerError,
              PROXY_MSG(1170, "%sGet all aliases: reading aliases from repository ....... FAILED."),
              ErrAliasesNotRead}},
            [&](RequestData &data) { data.customerId = utf8Text(customerId); }, prefix);
        if (status != 0)
            return status;
        const int n = response.size();
        // An empty answer is not a failure: it is written as a WARNING line (severity 4), and the
        // host gets 0 with a null list.
        if (n == 0) {
            gen__log_write_severity(
                4, PROXY_MSG(1176, "%sGet all aliases: reading aliases from repository ....... NOT FOUND."),
                prefix.constData());
            return 0;
        }
        char **aliases = nullptr;
        // *resp and *resp_len are set before the strings are made, so gen__str_list_text_free can
        // release a partly filled list through resp.
        if (!WS_PROXY_ALLOC(aliases, n))
            return ws::ErrMemory;
        *resp = aliases;
        *resp_len = n;
        for (int i = 0; i < n; ++i) {
            // Each alias gets a fixed 1401-byte buffer: up to 1400 characters plus the terminator.
            if (!WS_PROXY_ALLOC(aliases[i], kAliasTextSize)) {
                // The host must not keep a list that is gone.
                gen__str_list_text_free(resp, n);
                *resp = nullptr;
                *resp_len = 0;
                return ws::ErrMemory;
            }
            // For guid "g", customer id "c", manufacturer id "m" and name "n" the text becomes
            // "g|c|m|n"; each later append is given 1400 as its limit.
            copyText(aliases[i], kAliasTextSize, response[i].guid,
                     "(((response[i].guid).toLocal8Bit().data())?(int)strlen((response[i].guid).toLocal8Bit().data()):0)"
                     " <= (1400)",
                     __FILE__, __LINE__);
            // The order of this list sets the field order of the joined text: customer id, then
            // manufacturer id, then name.
            for (const QString &part : {response[i].customer.first, response[i].manufacturerId, response[i].name}) {
                gen__str_ncat(aliases[i], "|", kAliasTextSize - 1);
                gen__str_ncat(aliases[i], part.toLocal8Bit().constData(), kAliasTextSize - 1);
            }
        }
        return 0;
    });
}

extern "C" int webservices__proxy_add_manufacturer_alias(const webservices__alias_descr *alias_descr)
{
    return guarded([&]() -> int {
        // Not found and already exists each get their own host code and message; any other failure
        // comes back as sendQuery maps it.
        return sendAlias<AddManufacturerAliasRqst>(
            alias_descr,
            {ws::ErrNotFound, PROXY_MSG(1327, "%sAdd alias: referenced manufacturer or alias ....... NOT FOUND."),
             ErrReferenceNotFound},
            {ws::ErrConflict, PROXY_MSG(1331, "%sAdd alias: manufacturer alias ....... ALREADY EXISTS."),
             ErrAliasExists});
    });
}

extern "C" int webservices__proxy_update_manufacturer_alias(const webservices__alias_descr *alias_descr)
{
    return guarded([&]() -> int {
        return sendAlias<UpdateManufacturerAliasRqst>(
            alias_descr,
            {ws::ErrNotFound,
             PROXY_MSG(1372, "%sUpdate alias: referenced manufacturer or alias ....... NOT FOUND."),
             ErrReferenceNotFound},
            {ws::ErrConflict, PROXY_MSG(1376, "%sUpdate alias: manufacturer alias ....... ALREADY EXISTS."),
             ErrAliasExists});
    });
}

extern "C" int webservices__proxy_remove_manufacturer_alias(const char *customer, const char *aliasName,
                                                            const char *idType)
{
    return guarded([&]() -> int {
        // Removal names the alias in the query; the guid field carries the
        // kind of identifier the name is.
        GenAliasDescr alias;
        alias.customerName = utf8Text(customer);
        alias.name = utf8Text(aliasName);
        alias.guid = utf8Text(idType);
        bool done = false;
        // A bad request becomes ErrInvalidAlias and a not-found answer ErrReferenceNotFound;
        // unlike add and update, no customer prefix is passed.
        return sendQuery<RemoveManufacturerAliasRqst>(
            done, HostIdFrom::QueryIdentity,
            {{ws::ErrBadRequest, PROXY_MSG(1413, "Remove alias: supplied alias name ....... INVALID."),
              ErrInvalidAlias},
             {ws::ErrNotFound, PROXY_MSG(1417, "Remove alias: supplied alias name ....... NOT FOUND."),
              ErrReferenceNotFound}},
            [&](RequestData &data) { data.aliasData = alias; });
    });
}

extern "C" int webservices__proxy_get_all_customers(char ***customerNames_p, char ***customerIDs_p, int *resp_len)
{
    return guarded([&]() -> int {
        // Once the pointers pass, all three outputs are cleared before the query, so any later
        // failure leaves the host with null lists and 0.
        WS_PROXY_CHECK_PTR3(customerNames_p, customerIDs_p, resp_len);
        *customerNames_p = nullptr;
        *customerIDs_p = nullptr;
        *resp_len = 0;
        QList<GenCustomer> customers;
        const int status = sendQuery<FindAllCustomersRqst>(
            customers, HostIdFrom::QueryIdentity,
            {{ws::ErrConflict,
              PROXY_MSG(1239, "Get all customers: required limit of results number ....... EXCEEDED."),
              ErrLimitExceeded}},
            [](RequestData &data) {
                // At most 1000 customers are asked for, with no filter; a 409 answer is logged as
                // the limit being exceeded and becomes ErrLimitExceeded.
                data.customersResultsLimit = 1000;
                data.customerFilters.clear();
            });
        // An empty customer list returns 0 with the outputs already cleared.
        if (status != 0 || customers.isEmpty())
            return status;
        QList<QPair<QString, QString>> idsAndNames;
        for (const GenCustomer &customer : customers)
            idsAndNames.append({customer.id, customer.name});
        char **customerIDs = nullptr;
        char **customerNames = nullptr;
        // Each pair gives the id to the first list and the name to the second, at the same index.
        // The four texts are the allocation checks for both arrays and their strings, and the
        // outputs are written only when the lists succeed.
        const int listStatus = toStringLists(idsAndNames, customerIDs, customerNames,
                                             {"(customerIDs) != 0", "(customerNames) != 0",
                                              "(customerIDs[i]) != 0", "(customerNames[i]) != 0"});
        if (listStatus != 0)
            return listStatus;
        *customerIDs_p = customerIDs;
        *customerNames_p = customerNames;
        *resp_len = customers.size();
        return 0;
    });
}

extern "C" int webservices__proxy_add_customer(const char *customerName, const char *customerID)
{
    return guarded([&]() -> int {
        // Both texts must be set before any request is sent.
        WS_PROXY_CHECK_PTR2(customerName, customerID);
        bool added = false;
        // The service answers a customer it already has with 409; for the
        // hosts that customer is there, which is what they asked for.
        return sendQuery<AddNewCustomerRqst>(
            added, HostIdFrom::QueryIdentity,
            {{ws::ErrConflict, PROXY_MSG(1286, "Add new customer: customer already ....... EXISTS."), 0}},
            [&](RequestData &data) {
                data.customerName = utf8Text(customerName);
                data.customerId = utf8Text(customerID);
            });
    });
}

extern "C" int webservices__proxy_add_temporary_by_part(const webservices__temporary_part *part, unsigned char *resp)
{
    return guarded([&]() -> int {
        return addTemporary<AddTemporaryByPartRqst>(
            part, resp,
            {{ws::ErrNotFound, PROXY_MSG(899, "Add temporary by part: manufacturer ....... NOT FOUND."),
              ErrManufacturerNotFound},
             {ws::ErrConflict, PROXY_MSG(903, "Add temporary by part: part ....... ALREADY EXISTS."),
              ErrPartExists}},
            [](RequestData &data, const webservices__temporary_part &in) {
                // Two header pairs are sent: first the part's mpn and manufacturer id, then the
                // other mpn and manufacturer id from the record, each read as UTF-8.
                data.urlHeaders = {{utf8Field(in.mpn), utf8Field(in.manufacturerId)},
                                   {utf8Field(in.otherMpn), utf8Field(in.otherManufacturerId)}};
            });
    });
}

extern "C" int webservices__proxy_add_temporary_by_package(const webservices__temporary_package *package,
                                                           unsigned char *resp)
{
    return guarded([&]() -> int {
        return addTemporary<AddTemporaryByPackageRqst>(
            package, resp,
            {{ws::ErrNotFound, PROXY_MSG(941, "Add temporary by package: package ....... NOT FOUND."),
              ErrPackageNotFound},
             {ws::ErrConflict, PROXY_MSG(945, "Add temporary by package: part ....... ALREADY EXISTS."),
              ErrPartExists}},
            [](RequestData &data, const webservices__temporary_package &in) {
                // The package request sends mpn, manufacturer id and package id as names, in that
                // order.
                data.names = QStringList{utf8Field(in.mpn), utf8Field(in.manufacturerId), utf8Field(in.packageId)};
            });
    });
}
