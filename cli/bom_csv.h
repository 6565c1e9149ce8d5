// Reads a bill of materials exported by an EDA tool as CSV: a header row names the columns, found by
// name whatever the tool calls them, and every further row is one BOM line. Plain C++; no Qt.
#ifndef CLI_BOM_CSV_H
#define CLI_BOM_CSV_H

#include <istream>
#include <string>
#include <vector>

struct BomLine
{
    int lineNumber = 0;  // where the row starts in the file; the header is line 1
    std::string cpn, mpn, manufacturer, mcode, description, package;
    // Micrometres; 0 where the BOM says nothing.
    int bodyX = 0, bodyXUpperTol = 0, bodyXLowerTol = 0;
    int bodyY = 0, bodyYUpperTol = 0, bodyYLowerTol = 0;
    int pitch = 0, pitchTol = 0;
    int leadCount = 0;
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
