// Test support: a clipboard that refuses a given number of attempts of each operation first,
// as when another program holds the clipboard open, and counts every attempt.
#pragma once

#include <utility>

#include <QString>

#include "output/clipboard_text.h"

namespace tallyweave::output::testing {

class FakeClipboard : public ClipboardPort {
public:
    explicit FakeClipboard(QString text = QStringLiteral("held before")) : m_text(std::move(text)) {}

    int refuseClear = 0;   // attempts of clear() that fail before one succeeds
    int refuseSet = 0;     // attempts of setText() that fail before one succeeds
    int clearAttempts = 0;
    int setAttempts = 0;

    const QString& text() const { return m_text; }

    bool clear() override
    {
        if (++clearAttempts <= refuseClear)
            return false;
        m_text.clear();
        return true;
    }

    bool setText(const QString& text) override
    {
        if (++setAttempts <= refuseSet)
            return false;
        m_text = text;
        return true;
    }

private:
    QString m_text;
};

}  // namespace tallyweave::output::testing
