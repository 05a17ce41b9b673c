/*
 * Provides the production SerialPortApi: a private class whose overrides each call the
 * libserialport function of the same name with the same arguments and return its result, and a
 * factory that hands out an instance behind a shared_ptr. The global-scope `::` on each call
 * reaches the library function; without it, lookup inside the class finds the member of the same
 * name and the call would recurse. The factory refuses to run at all in a process whose
 * environment marks it as a test run.
 */
#include "device/comm/serial_port_api.h"

#include <QtGlobal>

namespace {
// Forwards every call to libserialport unchanged.
class LibSerialPortApi final : public SerialPortApi {
public:
    // The list filled here is released with `sp_free_port_list`, which the interface passes
    // through as well.
    sp_return sp_list_ports(sp_port*** list_ptr) override { return ::sp_list_ports(list_ptr); }
    char* sp_get_port_name(const sp_port* port) override { return ::sp_get_port_name(port); }
    void sp_free_port_list(sp_port** ports) override { ::sp_free_port_list(ports); }
    sp_return sp_get_port_by_name(const char* portname, sp_port** port_ptr) override {
        return ::sp_get_port_by_name(portname, port_ptr);
    }
    void sp_free_port(sp_port* port) override { ::sp_free_port(port); }

    sp_return sp_open(sp_port* port, sp_mode flags) override { return ::sp_open(port, flags); }
    sp_return sp_close(sp_port* port) override { return ::sp_close(port); }
    // `result_ptr` is untyped because the library writes the platform's own handle type there; the
    // caller chooses what it points at.
    sp_return sp_get_port_handle(const sp_port* port, void* result_ptr) override {
        return ::sp_get_port_handle(port, result_ptr);
    }

    sp_return sp_new_config(sp_port_config** config_ptr) override {
        return ::sp_new_config(config_ptr);
    }
    void sp_free_config(sp_port_config* config) override { ::sp_free_config(config); }
    sp_return sp_set_config_flowcontrol(sp_port_config* config,
                                        sp_flowcontrol flowcontrol) override {
        return ::sp_set_config_flowcontrol(config, flowcontrol);
    }
    sp_return sp_set_config_stopbits(sp_port_config* config, int stopbits) override {
        return ::sp_set_config_stopbits(config, stopbits);
    }
    sp_return sp_set_config_parity(sp_port_config* config, sp_parity parity) override {
        return ::sp_set_config_parity(config, parity);
    }
    sp_return sp_set_config_bits(sp_port_config* config, int bits) override {
        return ::sp_set_config_bits(config, bits);
    }
    sp_return sp_set_config_baudrate(sp_port_config* config, int baudrate) override {
        return ::sp_set_config_baudrate(config, baudrate);
    }
    sp_return sp_set_config(sp_port* port, const sp_port_config* config) override {
        return ::sp_set_config(port, config);
    }
    sp_return sp_flush(sp_port* port, sp_buffer buffers) override {
        return ::sp_flush(port, buffers);
    }

    // Returns the number of bytes written, or a negative `sp_return` error.
    sp_return sp_blocking_write(sp_port* port, const void* buf, size_t count,
                                unsigned int timeout_ms) override {
        return ::sp_blocking_write(port, buf, count, timeout_ms);
    }
    // Returns the bytes read, possibly 0, or a negative error; the reader treats a negative count
    // as a lost port.
    sp_return sp_nonblocking_read(sp_port* port, void* buf, size_t count) override {
        return ::sp_nonblocking_read(port, buf, count);
    }
    // A negative result is how the reader notices a port that has gone.
    sp_return sp_input_waiting(sp_port* port) override { return ::sp_input_waiting(port); }

    sp_return sp_new_event_set(sp_event_set** result_ptr) override {
        return ::sp_new_event_set(result_ptr);
    }
    sp_return sp_add_port_events(sp_event_set* event_set, const sp_port* port,
                                 sp_event mask) override {
        return ::sp_add_port_events(event_set, port, mask);
    }
    sp_return sp_wait(sp_event_set* event_set, unsigned int timeout_ms) override {
        return ::sp_wait(event_set, timeout_ms);
    }
    void sp_free_event_set(sp_event_set* event_set) override { ::sp_free_event_set(event_set); }

    // These describe the last failing call; the message is allocated by the library and must go
    // back through `sp_free_error_message`, as `lastError` does.
    int sp_last_error_code() override { return ::sp_last_error_code(); }
    char* sp_last_error_message() override { return ::sp_last_error_message(); }
    void sp_free_error_message(char* message) override { ::sp_free_error_message(message); }
};
} // namespace

// `qFatal` ends the process, so under the variable no libserialport object is ever created.
std::shared_ptr<SerialPortApi> makeLibSerialPortApi() {
    // Listing ports opens some of them to probe them; a test run must never
    // touch the machine's ports (one may be the kernel console), so it sets
    // this and fails loudly when a test forgot to hand in its own seam.
    if (qEnvironmentVariableIsSet(forbidRealSerialVariable))
        qFatal("%s is set: this run must not reach the machine's serial ports; pass the "
               "pseudo-terminal seam to the application root",
               forbidRealSerialVariable);
    // The class holds no state, so every instance behaves the same and one can be shared by all
    // interfaces.
    return std::make_shared<LibSerialPortApi>();
}
