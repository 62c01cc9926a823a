// Test support: a device that takes a given number of bytes and then refuses every write, the
// way a full disk does.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace tallyweave::output::testing {

class FailingDevice : public QIODevice {
public:
    // Opens itself for writing; accepts capacity bytes in all.
    explicit FailingDevice(qint64 capacity);

    // The bytes accepted so far.
    const QByteArray& written() const { return m_written; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    qint64 m_capacity;
    QByteArray m_written;
};

}  // namespace tallyweave::output::testing
