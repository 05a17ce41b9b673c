#include "device/comm/serial_port_api.h"

namespace {
class LibSerialPortApi final : public SerialPortApi {};
} // namespace

std::shared_ptr<SerialPortApi> makeLibSerialPortApi() {
    return std::make_shared<LibSerialPortApi>();
}
