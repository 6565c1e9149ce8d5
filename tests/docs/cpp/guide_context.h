// What the C++ blocks of the guides take from the text around them. Declared only: the blocks are
// compiled, never linked.
#ifndef GUIDE_CONTEXT_H
#define GUIDE_CONTEXT_H

#include <webservices_adm.h>

#include <QDebug>
#include <QString>

// The session block's names, used by the blocks after it.
extern AdmWebService *svc;
extern QString error;
// The reader's own: a profile to publish and a progress widget.
extern QString csName, folder, profileName;
struct ProgressBar
{
    void setMaximum(int);
    void setValue(int);
};
extern ProgressBar *progressBar;

#endif
