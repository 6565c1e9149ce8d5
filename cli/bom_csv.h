// Reads a bill of materials exported by an EDA tool as CSV: a header row names the columns, found by
// name whatever the tool calls them, and every further row is one BOM line, read straight into the
// flat API's line record. Plain C++; no Qt, and of the library only its C header.
#ifndef CLI_BOM_CSV_H
#define CLI_BOM_CSV_H

#include <webservices_proxy.h>

#include <istream>
#include <string>
#include <vector>

struct BomLine
{
    int lineNumber = 0;  // where the row starts in the file; the header is line 1
    // As the BOM validation takes it: measures in micrometres, 0 where the BOM says nothing.
    webservices__part_data part{};
};

struct BomCsv
{
    std::vector<BomLine> lines;
    std::vector<std::string> columnsUsed;    // header texts that were recognised, in file order
    std::vector<std::string> columnsIgnored;
};

// False with a message that names the file line (e.g. "line 7: Pitch \"abc\" is not a number").
bool readBomCsv(std::istream &in, BomCsv &out, std::string &error);
bool readBomCsvFile(const std::string &path, BomCsv &out, std::string &error);

#endif // CLI_BOM_CSV_H
