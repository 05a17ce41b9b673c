#pragma once

#include "device/comm/serial_port_api.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>
#include <set>

// Test stand-in for libserialport, backed by real pseudo-terminals. The
// program side opens the terminal's slave end through the usual calls; the
// test plays the device on the master end (deviceWrite/deviceRead) or points
// a port at an outside terminal (e.g. reader-sim's). It lists only the ports
// a test adds, so no real serial port of the machine is ever touched.
class PtySerialPortApi : public SerialPortApi {
public:
    PtySerialPortApi();
    ~PtySerialPortApi() override;

    // A new port `name` over a fresh pseudo-terminal pair (raw mode).
    void addPort(const QString& name);
    // A port `name` whose device is the terminal at `path`.
    void addPortAtPath(const QString& name, const QString& path);
    // Unplugs the device: the port leaves the list and the far side hangs up.
    void removePort(const QString& name);
    // The next opens of `name` fail with this libserialport error.
    void failOpen(const QString& name, int code, const QString& message);
    // Configuration calls fail for the next opens.
    void failConfig(bool fail) { m_failConfig = fail; }
    // Writes fail with this libserialport error until called with code 0.
    void failWrites(int code, const QString& message);

    bool deviceWrite(const QString& name, const QByteArray& bytes);
    // Whatever the program wrote and the device has not read yet.
    QByteArray deviceRead(const QString& name);
    // The slave terminal the program side opens.
    QString devicePath(const QString& name) const;

    // The calls made, in order, without the reader's polling calls.
    QStringList calls() const;
    void clearCalls();
    // Port objects handed out and not freed yet.
    int livePorts() const;
    // Ports currently open on the program side.
    int openPorts() const;

    sp_return sp_list_ports(sp_port*** list_ptr) override;
    char* sp_get_port_name(const sp_port* port) override;
    void sp_free_port_list(sp_port** ports) override;
    sp_return sp_get_port_by_name(const char* portname, sp_port** port_ptr) override;
    void sp_free_port(sp_port* port) override;
    sp_return sp_open(sp_port* port, sp_mode flags) override;
    sp_return sp_close(sp_port* port) override;
    sp_return sp_get_port_handle(const sp_port* port, void* result_ptr) override;
    sp_return sp_new_config(sp_port_config** config_ptr) override;
    void sp_free_config(sp_port_config* config) override;
    sp_return sp_set_config_flowcontrol(sp_port_config* config,
                                        sp_flowcontrol flowcontrol) override;
    sp_return sp_set_config_stopbits(sp_port_config* config, int stopbits) override;
    sp_return sp_set_config_parity(sp_port_config* config, sp_parity parity) override;
    sp_return sp_set_config_bits(sp_port_config* config, int bits) override;
    sp_return sp_set_config_baudrate(sp_port_config* config, int baudrate) override;
    sp_return sp_set_config(sp_port* port, const sp_port_config* config) override;
    sp_return sp_flush(sp_port* port, sp_buffer buffers) override;
    sp_return sp_blocking_write(sp_port* port, const void* buf, size_t count,
                                unsigned int timeout_ms) override;
    sp_return sp_nonblocking_read(sp_port* port, void* buf, size_t count) override;
    sp_return sp_input_waiting(sp_port* port) override;
    sp_return sp_new_event_set(sp_event_set** result_ptr) override;
    sp_return sp_add_port_events(sp_event_set* event_set, const sp_port* port,
                                 sp_event mask) override;
    sp_return sp_wait(sp_event_set* event_set, unsigned int timeout_ms) override;
    void sp_free_event_set(sp_event_set* event_set) override;
    int sp_last_error_code() override;
    char* sp_last_error_message() override;
    void sp_free_error_message(char* message) override;

private:
    struct Device {
        QString path;
        int masterFd = -1;
        int keeperFd = -1;
        int failCode = 0;
        QString failMessage;
    };
    struct Port;
    struct Config;

    void log(const QString& call);
    Port* newPort(const QString& name);
    static Port* cast(const sp_port* port);

    mutable std::mutex m_mutex;
    QMap<QString, Device> m_devices;
    QStringList m_order;
    QStringList m_calls;
    std::set<Port*> m_livePorts;
    bool m_failConfig = false;
    int m_writeFailCode = 0;
    QString m_writeFailMessage;
};
