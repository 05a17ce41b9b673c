#pragma once

#include <libserialport.h>
#include <memory>

// The seam to libserialport: exactly the calls the program makes, with the
// same arguments and results as the library functions of the same name. The
// production implementation forwards each call and does nothing else; tests
// use one backed by pseudo-terminals, because libserialport refuses them.
//
// Port, configuration and event-set pointers are opaque to callers: only the
// implementation that produced them may look inside. The reader thread calls
// sp_wait, sp_input_waiting, sp_nonblocking_read and the error calls
// concurrently with the UI thread, and the writer thread sp_blocking_write and
// the error calls, on a port whose open and close wait for both threads.
class SerialPortApi {
public:
    virtual ~SerialPortApi() = default;

    virtual sp_return sp_list_ports(sp_port*** list_ptr) = 0;
    virtual char* sp_get_port_name(const sp_port* port) = 0;
    virtual void sp_free_port_list(sp_port** ports) = 0;
    virtual sp_return sp_get_port_by_name(const char* portname, sp_port** port_ptr) = 0;
    virtual void sp_free_port(sp_port* port) = 0;

    virtual sp_return sp_open(sp_port* port, sp_mode flags) = 0;
    virtual sp_return sp_close(sp_port* port) = 0;
    virtual sp_return sp_get_port_handle(const sp_port* port, void* result_ptr) = 0;

    virtual sp_return sp_new_config(sp_port_config** config_ptr) = 0;
    virtual void sp_free_config(sp_port_config* config) = 0;
    virtual sp_return sp_set_config_flowcontrol(sp_port_config* config,
                                                sp_flowcontrol flowcontrol) = 0;
    virtual sp_return sp_set_config_stopbits(sp_port_config* config, int stopbits) = 0;
    virtual sp_return sp_set_config_parity(sp_port_config* config, sp_parity parity) = 0;
    virtual sp_return sp_set_config_bits(sp_port_config* config, int bits) = 0;
    virtual sp_return sp_set_config_baudrate(sp_port_config* config, int baudrate) = 0;
    virtual sp_return sp_set_config(sp_port* port, const sp_port_config* config) = 0;
    virtual sp_return sp_flush(sp_port* port, sp_buffer buffers) = 0;

    virtual sp_return sp_blocking_write(sp_port* port, const void* buf, size_t count,
                                        unsigned int timeout_ms) = 0;
    virtual sp_return sp_nonblocking_read(sp_port* port, void* buf, size_t count) = 0;
    virtual sp_return sp_input_waiting(sp_port* port) = 0;

    virtual sp_return sp_new_event_set(sp_event_set** result_ptr) = 0;
    virtual sp_return sp_add_port_events(sp_event_set* event_set, const sp_port* port,
                                         sp_event mask) = 0;
    virtual sp_return sp_wait(sp_event_set* event_set, unsigned int timeout_ms) = 0;
    virtual void sp_free_event_set(sp_event_set* event_set) = 0;

    virtual int sp_last_error_code() = 0;
    virtual char* sp_last_error_message() = 0;
    virtual void sp_free_error_message(char* message) = 0;
};

// Set (to anything) in the environment of test runs: the production
// implementation then refuses to start, so no test reaches the real ports.
inline constexpr const char* forbidRealSerialVariable = "OSTRILO_FORBID_REAL_SERIAL";

// The production implementation over libserialport.
std::shared_ptr<SerialPortApi> makeLibSerialPortApi();
