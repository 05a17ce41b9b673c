#pragma once

#include <QString>

// A real, small tmpfs mounted over an existing folder while the object lives,
// so a test can run the program's writes into a full disk. Mounting needs
// root; otherwise (or when the system refuses) mounted() is false and
// reason() says why.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& folder, const QString& size = QStringLiteral("1m"));
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }

    // Writes a filler file until the file system has no byte left.
    void fill();

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_reason;
};
