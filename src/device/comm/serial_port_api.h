#pragma once

#include <memory>

// The seam to libserialport: exactly the calls the program makes, with the
// same arguments and results. The production implementation forwards each
// call; tests use one backed by a pseudo-terminal pair.
class SerialPortApi {
public:
    virtual ~SerialPortApi() = default;
};

// The production implementation over libserialport.
std::shared_ptr<SerialPortApi> makeLibSerialPortApi();
