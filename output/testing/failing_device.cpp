#include "output/testing/failing_device.h"

#include <algorithm>

namespace tallyweave::output::testing {

FailingDevice::FailingDevice(qint64 capacity) : m_capacity(capacity)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 FailingDevice::readData(char*, qint64)
{
    return -1;
}

qint64 FailingDevice::writeData(const char* data, qint64 size)
{
    const qint64 room = m_capacity - m_written.size();
    if (room <= 0) {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
    // Like a write(2) that reaches the end of the disk: part of the bytes go, then errors.
    const qint64 taken = std::min(room, size);
    m_written.append(data, taken);
    return taken;
}

}  // namespace tallyweave::output::testing
