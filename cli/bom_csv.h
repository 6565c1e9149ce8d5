// Reads a bill of materials exported by an EDA tool as CSV: a header row names the columns, found by
// name whatever the tool calls them, and every further row is one BOM line. Each line is checked as it
// is read and kept as the texts of the recognised columns only, so memory follows the file's content
// rather than the flat API's fixed line record (876 bytes however short the line); records are made
// for the lines a request sends. Plain C++; no Qt, and of the library only its C header.
#ifndef CLI_BOM_CSV_H
#define CLI_BOM_CSV_H

#include "input_file.h"

#include <webservices_proxy.h>

#include <cstdint>
#include <string>
#include <vector>

// A recognised column: what it holds, its header text and the scale of its numbers to micrometres.
struct BomColumn
{
    int kind;            // which field of the line record
    std::size_t at;      // its place in the header
    std::string header;
    double scale = 1000; // lengths are millimetres unless the header says otherwise
};

class BomCsv
{
public:
    std::size_t size() const { return mRows.size(); }
    // Where line i starts in the file; the header is line 1.
    int lineNumber(std::size_t i) const { return mRows[i].line; }
    // Lines [first, first + count) as the BOM validation takes them: measures in micrometres, 0 where
    // the BOM says nothing. Fewer at the end of the BOM.
    std::vector<webservices__part_data> parts(std::size_t first, std::size_t count) const;

    std::vector<std::string> columnsUsed;    // header texts that were recognised, in file order
    std::vector<std::string> columnsIgnored;

private:
    friend bool readBomCsvText(const std::string &text, BomCsv &out, std::string &error);
    // False with `why` when the line's texts do not make a record (a bad number, a text too long).
    bool record(std::size_t i, webservices__part_data &part, std::string &why) const;

    struct Row
    {
        std::uint32_t cells;  // offset into mCells
        int line;
    };
    std::vector<BomColumn> mColumns;
    bool mDecimalComma = false;  // numbers may use "," as the decimal separator
    std::string mCells;          // for each line, the cell of every column in mColumns, each ended by '\0'
    std::vector<Row> mRows;
};

// False with a message that names the file line (e.g. "line 7: Pitch \"abc\" is not a number").
// `text` is UTF-8, as readTextFile gives it.
bool readBomCsvText(const std::string &text, BomCsv &out, std::string &error);
// readTextFile and readBomCsvText; the error does not repeat the path.
bool readBomCsvFile(const std::string &path, BomCsv &out, std::string &error,
                    std::uint64_t maxBytes = kDefaultInputLimit);

#endif // CLI_BOM_CSV_H
