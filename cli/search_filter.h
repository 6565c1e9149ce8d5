// The --filter expressions of the searches, read into the flat API's filter records.
#ifndef CLI_SEARCH_FILTER_H
#define CLI_SEARCH_FILTER_H

#include <webservices_proxy.h>

#include <string>

// "NAME<op>VALUE" with op one of = != < <= > >= ~ (contains) ^= (starts with) $= (ends with);
// "NAME=LOW..HIGH" is a range. A number may end in a unit prefix (p n u m k M G): "resistance>=4.7k".
bool parseFilter(const std::string &expr, webservices__search_filter &f, std::string &error);

#endif // CLI_SEARCH_FILTER_H
