/*
 * Implements a serial link over the SerialPortApi seam. The constructor looks the port up by name
 * and attaches a reader to it. `open` drops that port, looks it up again, opens it read-write,
 * applies the settings and flushes, and only then starts the reader and the writer threads.
 * Failures inside `open` become a SerialPortFailure or a std::exception that is logged and
 * reported through `onError`, so `open` returns false instead of throwing. `close` stops the
 * writer, then the reader, closes and frees the port, and pauses. The reader feeds `m_rx` and
 * `m_inbox`, and the writer is handed the port only after a successful open.
 */
#include "device/comm/serial_interface.h"

#include "device/comm/serial_port_api.h"
#include "device/comm/serial_port_reader.h"
#include "device/comm/serial_port_writer.h"

#include <QDebug>
#include <chrono>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace {
// Thrown inside connect when a libserialport call fails.
struct SerialPortFailure {
    // Read from the library right where the call failed, then carried to the catch in `open`.
    CommError error;
};
} // namespace

// `m_api` binds to the object `m_apiOwner` holds, which works only because `m_apiOwner` is
// declared, and so initialised, before `m_api`; the writer is built from `m_api` for the same
// reason.
SerialInterface::SerialInterface(std::shared_ptr<SerialPortApi> api, SerialSettings settings)
    : m_apiOwner(std::move(api)), m_api(*m_apiOwner), m_settings(std::move(settings)),
      m_serialPortWriter(std::make_unique<SerialPortWriter>(m_api, writeSliceMs)) {
    const QByteArray name = m_settings.portName.toUtf8();
    sp_port* port = nullptr;
    if (m_api.sp_get_port_by_name(name.constData(), &port) != SP_OK || !port)
        throw std::runtime_error("serial port not found: " + name.toStdString());
    m_serialPort = port;
    // Must follow the assignment above: the reader is built with the current `m_serialPort`.
    attachReader();
}

SerialInterface::~SerialInterface() {
    // The workers must be gone before the port they use is closed.
    m_serialPortWriter->stopNow();
    m_serialPortReader.reset();
    if (m_serialPort) {
        if (isConnected())
            m_api.sp_close(m_serialPort);
        m_api.sp_free_port(m_serialPort);
    }
}

CommError SerialInterface::lastError() const {
    char* message = m_api.sp_last_error_message();
    // The text is copied before the message is freed; the code is fetched last, after the message
    // calls.
    QString text = message ? QString::fromLocal8Bit(message) : QString();
    if (message)
        m_api.sp_free_error_message(message);
    return CommError::serialPort(text, m_api.sp_last_error_code());
}

void SerialInterface::freePort() {
    // Besides freeing, this leaves `m_serialPort` null, so `isConnected` reports false and `close`
    // skips the port.
    m_serialPortWriter->stopNow();
    m_serialPortReader.reset();
    if (m_serialPort)
        m_api.sp_free_port(m_serialPort);
    m_serialPort = nullptr;
}

void SerialInterface::attachReader() {
    // The reader keeps the port pointer it gets here, so a new reader is attached whenever
    // `m_serialPort` changes.
    m_serialPortReader =
        std::make_unique<SerialPortReader>(m_api, m_serialPort, readerWaitMs, m_rx, m_inbox);
    connect(m_serialPortReader.get(), &SerialPortReader::error, this, &CommInterface::rxError);
    connect(m_serialPortReader.get(), &SerialPortReader::finished, this,
            &CommInterface::rxFinished);
}

QCoro::Task<bool> SerialInterface::open(CommErrorCallback onError) {
    if (isConnected())
        co_return true;
    const QByteArray name = m_settings.portName.toUtf8();
    try {
        // Drops the port and reader left by the constructor or an earlier open, so a stale pointer
        // is never reused.
        freePort();
        sp_port* port = nullptr;
        if (m_api.sp_get_port_by_name(name.constData(), &port) != SP_OK || !port)
            throw SerialPortFailure{lastError()};
        m_serialPort = port;
        attachReader();
        if (m_api.sp_open(m_serialPort, SP_MODE_READ_WRITE) != SP_OK)
            throw SerialPortFailure{lastError()};

        // A configuration or flush failure (e.g. a rate the adapter does not
        // support) is handled like a failed open.
        sp_port_config* config = nullptr;
        if (m_api.sp_new_config(&config) != SP_OK)
            throw SerialPortFailure{lastError()};
        // The chain stops at the first call that fails, so the library's last error still
        // describes that call.
        const bool configured =
            m_api.sp_set_config_flowcontrol(config, SP_FLOWCONTROL_DTRDSR) == SP_OK &&
            m_api.sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE) == SP_OK &&
            m_api.sp_set_config_stopbits(config, m_settings.stopBits) == SP_OK &&
            m_api.sp_set_config_parity(config, static_cast<sp_parity>(m_settings.parity)) ==
                SP_OK &&
            m_api.sp_set_config_bits(config, m_settings.dataBits) == SP_OK &&
            m_api.sp_set_config_baudrate(config, m_settings.baudrate) == SP_OK &&
            m_api.sp_set_config(m_serialPort, config) == SP_OK;
        // Captured before `sp_free_config` runs, so the error reported is the one from
        // configuring.
        const CommError configError = configured ? CommError{} : lastError();
        m_api.sp_free_config(config);
        // Flushing is tried only when configuring succeeded; the reported error is whichever step
        // failed.
        if (!configured || m_api.sp_flush(m_serialPort, SP_BUF_BOTH) != SP_OK) {
            const CommError error = configured ? lastError() : configError;
            // The catch frees the port but does not close it, so the open port is closed here.
            m_api.sp_close(m_serialPort);
            throw SerialPortFailure{error};
        }
    } catch (const SerialPortFailure& failure) {
        qWarning().noquote() << "Cannot open Serial Port" << m_settings.portName << ":"
                             << failure.error.message << "(" << failure.error.code << ")";
        freePort();
        if (onError)
            onError(failure.error);
        co_return false;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Cannot open Serial Port" << m_settings.portName << ":" << e.what();
        freePort();
        if (onError)
            onError(CommError::other(QString::fromUtf8(e.what())));
        co_return false;
    }
    m_serialPortReader->start();
    m_serialPortWriter->start(m_serialPort);
    co_return true;
}

QCoro::Task<void> SerialInterface::close() {
    try {
        // The writer stops first: nothing reaches the port once a close began.
        co_await m_serialPortWriter->close();
        // The reader is null after a failed open freed the port.
        if (m_serialPortReader)
            co_await m_serialPortReader->close();
        if (m_serialPort) {
            // A failed close is only logged; the port is still freed and cleared.
            if (m_api.sp_close(m_serialPort) != SP_OK)
                qWarning().noquote() << "Cannot close Serial Port:" << lastError().message;
            m_api.sp_free_port(m_serialPort);
            m_serialPort = nullptr;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Cannot close Serial Port:" << e.what();
    }
    // Runs even after an exception above.
    co_await QCoro::sleepFor(std::chrono::milliseconds(closePauseMs));
}

void SerialInterface::wakeIo() {
    if (m_serialPortReader)
        m_serialPortReader->wake();
}

bool SerialInterface::isConnected() const {
    // Connected means a port exists and its handle query succeeds with a positive handle.
    if (!m_serialPort)
        return false;
    int handle = -1;
    if (m_api.sp_get_port_handle(m_serialPort, &handle) != SP_OK)
        return false;
    return handle > 0;
}

QCoro::Task<WriteResult> SerialInterface::write(QByteArray bytes) {
    // Disconnected or empty writes fail here without reaching the writer.
    if (!isConnected() || bytes.isEmpty())
        co_return WriteResult::failed();
    // The writer lives as long as this interface, which the caller holds
    // until the write completes.
    co_return co_await m_serialPortWriter->write(std::move(bytes));
}
