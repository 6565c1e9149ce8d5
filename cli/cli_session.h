#ifndef CLI_SESSION_H
#define CLI_SESSION_H

#include <QObject>
#include <QUrl>

#include <string>

// Opens the pages the library asks for. Against the embedded sandbox it plays
// the browser itself (on a thread, so the library's call returns at once as
// with a real browser); otherwise it prints the address and hands it to the
// system's browser.
class PageOpener : public QObject
{
    Q_OBJECT
public:
    PageOpener(bool automatic, std::string caFile);
    ~PageOpener() override;

public slots:
    void open(const QUrl &url);

private:
    bool mAutomatic;
    std::string mCaFile;
};

#endif // CLI_SESSION_H
