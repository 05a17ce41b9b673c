#pragma once

#include "device/comm/comm_interface.h"
#include "device/comm/interface_settings.h"

#include <memory>

class SerialPortApi;
class SerialPortReader;
class SerialPortWriter;
struct sp_port;

// A serial link through libserialport (reached through the SerialPortApi
// seam). Writing runs on the writer's worker thread, receiving on the
// reader's; the UI thread never waits on the port.
class SerialInterface : public CommInterface {
    Q_OBJECT
public:
    // Looks the port up by name; throws std::runtime_error when that fails.
    // The interface keeps the seam alive: it may be released (deleteLater)
    // after its owner and the root that made the seam are gone.
    SerialInterface(std::shared_ptr<SerialPortApi> api, SerialSettings settings);
    ~SerialInterface() override;

    const SerialSettings& settings() const { return m_settings; }

    // Opens and configures the port: flow control DTR/DSR then none (leaves
    // DTR on), stop bits, parity, data bits, baud rate; then flushes both
    // buffers. Any failure calls `onError` with the port's last error.
    QCoro::Task<bool> open(CommErrorCallback onError) override;
    // Stops the writer (a block under way fails) and the reader, closes and
    // frees the port, then pauses 1 second.
    QCoro::Task<void> close() override;
    bool isConnected() const override;
    // Queues the bytes for the writer; an empty block fails.
    QCoro::Task<WriteResult> write(QByteArray bytes) override;

    static constexpr int readerWaitMs = 500;
    // The longest single wait on the port while writing: how late a close
    // stops a block that the port takes slowly.
    static constexpr int writeSliceMs = 100;
    static constexpr int closePauseMs = 1000;

protected:
    void wakeIo() override;

private:
    CommError lastError() const;
    void freePort();
    void attachReader();

    std::shared_ptr<SerialPortApi> m_apiOwner;
    SerialPortApi& m_api;
    SerialSettings m_settings;
    sp_port* m_serialPort = nullptr;
    std::unique_ptr<SerialPortReader> m_serialPortReader;
    std::unique_ptr<SerialPortWriter> m_serialPortWriter;
};
