#ifndef CLASSIFICATION_SETS_H
#define CLASSIFICATION_SETS_H

#include "webservices_global.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

// The classification sets (published DFM profiles) of one manufacturer, each
// with its permission bits: 1 private, 2 limited, 4 public, 8 constraint set
// exposed. Copies share the hash until one of them changes.
class WEBSERVICES_EXPORT ManufacturerClassificationSets
{
public:
    ManufacturerClassificationSets();
    ManufacturerClassificationSets(const ManufacturerClassificationSets &other);
    ManufacturerClassificationSets &operator=(const ManufacturerClassificationSets &other);
    ~ManufacturerClassificationSets();

    // False, and no change, when the name is already present.
    bool addClassificationSet(QString name, int permission);
    QStringList classificationSetList() const;
    // 0 when the name is absent.
    int classificationSetPermissions(const QString &name) const;
    // True when the name is present and has every bit of required.
    bool isPermitted(const QString &name, int required) const;

private:
    QHash<QString, int> mSets;
};

// The classification sets of several manufacturers. The container owns its
// per-manufacturer objects; copies share them, and every copy keeps them
// alive, so a pointer taken from one copy stays valid while any copy lives.
class WEBSERVICES_EXPORT AllClassificationSets
{
public:
    AllClassificationSets();
    AllClassificationSets(const AllClassificationSets &other);
    AllClassificationSets &operator=(const AllClassificationSets &other);
    ~AllClassificationSets();

    void clear();
    int count() const;
    QStringList manufacturersList() const;
    // Empty for an unknown manufacturer, which is not added.
    QStringList manufCSsList(const QString &manufacturer) const;
    // Creates the manufacturer's entry when absent; an existing set keeps
    // its permission.
    void addClassificationSet(const QString &manufacturer, const QString &name, int permission);
    // Merges sets into the manufacturer's entry (existing sets keep their
    // permission). The container keeps its own copy: the caller's object
    // stays the caller's. A null pointer does nothing.
    void addClassificationSet(const QString &manufacturer, const ManufacturerClassificationSets *sets);
    // The entry, or null when absent. Owned by the container.
    ManufacturerClassificationSets *manufacturerClassificationSets(const QString &manufacturer) const;

private:
    QHash<QString, QSharedPointer<ManufacturerClassificationSets>> mSets;
};

#endif // CLASSIFICATION_SETS_H
