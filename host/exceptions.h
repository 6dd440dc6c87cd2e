// The exceptions the runtime host throws when it cannot start.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace brelmo {

class BaseException : public std::exception {
public:
    BaseException(uint32_t error_code, std::string message)
        : m_error_code(error_code), m_message(std::move(message))
    {
    }
    ~BaseException() override = default;
    const char* what() const noexcept override { return m_message.c_str(); }

    uint32_t error_code() const noexcept { return m_error_code; }

private:
    uint32_t m_error_code;
    std::string m_message;
};

// Raised when the runtime's default domain cannot be created.
class HostException : public BaseException {
public:
    HostException(uint32_t error_code, std::string message)
        : BaseException(error_code, std::move(message))
    {
    }
    ~HostException() override = default;
};

}  // namespace brelmo
