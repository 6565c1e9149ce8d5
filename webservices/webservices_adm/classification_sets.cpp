/*
 * Stores classification-set names with permission bit masks, one hash per manufacturer, and a
 * second hash from manufacturer to a shared per-manufacturer object. Sets are only ever added,
 * never overwritten: a name seen twice keeps its first permission, whether added singly or merged
 * in from another manufacturer object. Lookups never create entries; only addClassificationSet
 * does.
 */
#include "classification_sets.h"

#include "ws_log_p.h"

ManufacturerClassificationSets::ManufacturerClassificationSets() = default;
ManufacturerClassificationSets::ManufacturerClassificationSets(const ManufacturerClassificationSets &other) = default;
ManufacturerClassificationSets &
ManufacturerClassificationSets::operator=(const ManufacturerClassificationSets &other) = default;
ManufacturerClassificationSets::~ManufacturerClassificationSets() = default;

bool ManufacturerClassificationSets::addClassificationSet(QString name, int permission)
{
    // Checked first because QHash::insert would overwrite the stored permission.
    if (mSets.contains(name))
        return false;
    mSets.insert(name, permission);
    return true;
}

QStringList ManufacturerClassificationSets::classificationSetList() const
{
    return mSets.keys();
}

int ManufacturerClassificationSets::classificationSetPermissions(const QString &name) const
{
    return mSets.value(name, 0);
}

bool ManufacturerClassificationSets::isPermitted(const QString &name, int required) const
{
    const auto it = mSets.constFind(name);
    // Example: stored 6 (limited and public) with required 4 gives 6 & 4 = 4, true; required 12
    // gives 6 & 12 = 4, not 12, false. Required 0 is true for any present name.
    return it != mSets.constEnd() && (it.value() & required) == required;
}

AllClassificationSets::AllClassificationSets() = default;
AllClassificationSets::AllClassificationSets(const AllClassificationSets &other) = default;
AllClassificationSets &AllClassificationSets::operator=(const AllClassificationSets &other) = default;
AllClassificationSets::~AllClassificationSets() = default;

void AllClassificationSets::clear()
{
    mSets.clear();
}

int AllClassificationSets::count() const
{
    return mSets.count();
}

QStringList AllClassificationSets::manufacturersList() const
{
    return mSets.keys();
}

QStringList AllClassificationSets::manufCSsList(const QString &manufacturer) const
{
    const auto it = mSets.constFind(manufacturer);
    return it == mSets.constEnd() ? QStringList() : it.value()->classificationSetList();
}

void AllClassificationSets::addClassificationSet(const QString &manufacturer, const QString &name, int permission)
{
    // operator[] inserts a null pointer for a new manufacturer, so the entry is created here
    // before use.
    QSharedPointer<ManufacturerClassificationSets> &entry = mSets[manufacturer];
    if (entry.isNull())
        entry = QSharedPointer<ManufacturerClassificationSets>::create();
    entry->addClassificationSet(name, permission);
}

void AllClassificationSets::addClassificationSet(const QString &manufacturer,
                                                 const ManufacturerClassificationSets *sets)
{
    if (!WS_PTR_SET(sets))
        return;
    const auto it = mSets.constFind(manufacturer);
    if (it == mSets.constEnd()) {
        // A copy, not the pointer: the caller may delete its object.
        mSets.insert(manufacturer, QSharedPointer<ManufacturerClassificationSets>::create(*sets));
        return;
    }
    // Merged name by name through addClassificationSet, so the refusal of duplicates decides which
    // permission survives.
    ManufacturerClassificationSets *entry = it.value().data();
    for (const QString &name : sets->classificationSetList())
        entry->addClassificationSet(name, sets->classificationSetPermissions(name));
}

ManufacturerClassificationSets *AllClassificationSets::manufacturerClassificationSets(const QString &manufacturer) const
{
    // value() returns a null shared pointer for an absent key without inserting one, so data()
    // gives null.
    return mSets.value(manufacturer).data();
}
