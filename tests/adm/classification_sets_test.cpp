/*
 * Tests the classification-set containers. ManufacturerClassificationSets maps a set name to a
 * permission value and keeps the first value added for a name. AllClassificationSets groups those
 * per manufacturer. Looking up an unknown manufacturer yields nothing and adds nothing. Merging
 * another object copies in only the names not yet present. Copies of the outer container share
 * their per-manufacturer objects, which outlive the container they came from.
 */
#include "classification_sets.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

TEST(ManufacturerClassificationSets, FirstPermissionOfANameStays)
{
    ManufacturerClassificationSets sets;
    EXPECT_TRUE(sets.addClassificationSet(QStringLiteral("4L"), 1));
    // The repeated add returns false and leaves the permission at 1; a name never added reads as
    // 0.
    EXPECT_FALSE(sets.addClassificationSet(QStringLiteral("4L"), 4));
    EXPECT_EQ(sets.classificationSetPermissions(QStringLiteral("4L")), 1);
    EXPECT_EQ(sets.classificationSetPermissions(QStringLiteral("absent")), 0);
    EXPECT_EQ(sets.classificationSetList(), QStringList{QStringLiteral("4L")});
}

struct PermittedRow
{
    const char *name;
    int required;
    bool expected;
};

// Lets gtest name each parameter row as "name / required" in its output instead of printing raw
// bytes.
void PrintTo(const PermittedRow &row, std::ostream *os)
{
    *os << row.name << " / " << row.required;
}

class IsPermitted : public ::testing::TestWithParam<PermittedRow>
{
};

TEST_P(IsPermitted, AllRequiredBitsOfAPresentName)
{
    ManufacturerClassificationSets sets;
    sets.addClassificationSet(QStringLiteral("exposed private"), 9);
    sets.addClassificationSet(QStringLiteral("none"), 0);
    // Every bit of `required` must be set in the stored value: with 9 (binary 1001), 8 and 9 pass,
    // while 2 (0010) and 10 (1010) fail on bit 2. A required 0 passes for any present name, even
    // "none" with permission 0, but never for an absent name.
    EXPECT_EQ(sets.isPermitted(QString::fromUtf8(GetParam().name), GetParam().required), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, IsPermitted,
                         ::testing::Values(PermittedRow{"exposed private", 0, true}, PermittedRow{"none", 0, true},
                                           PermittedRow{"absent", 0, false}, PermittedRow{"exposed private", 8, true},
                                           PermittedRow{"exposed private", 9, true},
                                           PermittedRow{"exposed private", 2, false},
                                           PermittedRow{"exposed private", 10, false},
                                           PermittedRow{"absent", 1, false}));

TEST(AllClassificationSets, UnknownManufacturerIsNotAdded)
{
    AllClassificationSets all;
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 4);
    // Asking for a manufacturer that is not held returns an empty list and a null pointer without
    // creating it, so the count stays 1.
    EXPECT_TRUE(all.manufCSsList(QStringLiteral("Other")).isEmpty());
    EXPECT_EQ(all.count(), 1);
    EXPECT_EQ(all.manufacturerClassificationSets(QStringLiteral("Other")), nullptr);
    EXPECT_EQ(all.manufacturersList(), QStringList{QStringLiteral("Fab")});
}

TEST(AllClassificationSets, AddingAnExistingSetKeepsItsPermission)
{
    AllClassificationSets all;
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 4);
    // The later permission 1 is ignored, so "4L" stays at 4.
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 1);
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("8L"), 2);
    ASSERT_NE(all.manufacturerClassificationSets(QStringLiteral("Fab")), nullptr);
    EXPECT_EQ(all.manufacturerClassificationSets(QStringLiteral("Fab"))->classificationSetPermissions(
                  QStringLiteral("4L")),
              4);
    EXPECT_EQ(all.manufCSsList(QStringLiteral("Fab")).size(), 2);
}

TEST(AllClassificationSets, MergeIntoAKnownManufacturerAddsOnlyNewNames)
{
    AllClassificationSets all;
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 4);
    ManufacturerClassificationSets more;
    more.addClassificationSet(QStringLiteral("4L"), 1);
    more.addClassificationSet(QStringLiteral("Flex"), 10);
    // Merging into the held "Fab" adds "Flex" to the existing entry instead of taking `more`
    // itself; "4L" keeps 4, not 1.
    all.addClassificationSet(QStringLiteral("Fab"), &more);
    const ManufacturerClassificationSets *entry = all.manufacturerClassificationSets(QStringLiteral("Fab"));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry, &more);
    EXPECT_EQ(entry->classificationSetPermissions(QStringLiteral("4L")), 4);
    EXPECT_EQ(entry->classificationSetPermissions(QStringLiteral("Flex")), 10);
    EXPECT_EQ(entry->classificationSetList().size(), 2);
}

TEST(AllClassificationSets, NullSetsPointerDoesNothing)
{
    AllClassificationSets all;
    // The cast selects the pointer overload; a null pointer adds no manufacturer.
    all.addClassificationSet(QStringLiteral("Fab"), static_cast<const ManufacturerClassificationSets *>(nullptr));
    EXPECT_EQ(all.count(), 0);
}

// The container never holds the caller's object: deleting it afterwards
// leaves the container's entry whole, and later changes do not leak in.
TEST(AllClassificationSets, UnknownManufacturerGetsACopyOfTheCallersSets)
{
    AllClassificationSets all;
    auto mine = std::make_unique<ManufacturerClassificationSets>();
    mine->addClassificationSet(QStringLiteral("4L"), 4);
    all.addClassificationSet(QStringLiteral("Fab"), mine.get());
    EXPECT_NE(all.manufacturerClassificationSets(QStringLiteral("Fab")), mine.get());
    mine->addClassificationSet(QStringLiteral("late"), 1);
    mine.reset();
    EXPECT_EQ(all.manufCSsList(QStringLiteral("Fab")), QStringList{QStringLiteral("4L")});
    EXPECT_EQ(all.manufacturerClassificationSets(QStringLiteral("Fab"))->classificationSetPermissions(
                  QStringLiteral("4L")),
              4);
}

TEST(AllClassificationSets, EntriesOutliveTheContainerTheyWereTakenFrom)
{
    auto original = std::make_unique<AllClassificationSets>();
    original->addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 4);
    ManufacturerClassificationSets *entry = original->manufacturerClassificationSets(QStringLiteral("Fab"));
    // Copy construction and assignment both hold the very same entry pointer, so it stays readable
    // after `original` is deleted. clear() on `copy` empties only that copy, and `assigned` still
    // finds "Fab".
    AllClassificationSets copy(*original);
    AllClassificationSets assigned;
    assigned = *original;
    original.reset();
    EXPECT_EQ(copy.manufacturerClassificationSets(QStringLiteral("Fab")), entry);
    EXPECT_EQ(entry->classificationSetPermissions(QStringLiteral("4L")), 4);
    copy.clear();
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(assigned.manufacturerClassificationSets(QStringLiteral("Fab")), entry);
    EXPECT_EQ(assigned.manufCSsList(QStringLiteral("Fab")), QStringList{QStringLiteral("4L")});
}

// Copies share the per-manufacturer objects, so a set added through one copy
// is seen through the others.
TEST(AllClassificationSets, CopiesShareTheirManufacturerEntries)
{
    AllClassificationSets all;
    all.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("4L"), 4);
    AllClassificationSets copy = all;
    // "8L" goes into the shared "Fab" object, but "New" lands only in the copy's own list: `all`
    // counts 1 manufacturer while the copy counts 2.
    copy.addClassificationSet(QStringLiteral("Fab"), QStringLiteral("8L"), 2);
    copy.addClassificationSet(QStringLiteral("New"), QStringLiteral("1L"), 1);
    EXPECT_EQ(all.manufCSsList(QStringLiteral("Fab")).size(), 2);
    EXPECT_EQ(all.count(), 1);
    EXPECT_EQ(copy.count(), 2);
}

} // namespace
