#pragma once

#include "Messages.h"

#include <exception>
#include <string>

// The failure classes of the picture model. Each carries its finished
// message; ClassName() gives the name that reports show.
class Exception : public std::exception {
public:
    explicit Exception(std::string message)
        : m_message(std::move(message))
    {
    }
    explicit Exception(MessageId id)
        : m_message(FormatMessage(id))
    {
    }

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const noexcept { return m_message; }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string m_message;
};

#define GRISAILLE_EXCEPTION(Name, Base)                                         \
    class Name : public Base {                                                  \
    public:                                                                     \
        using Base::Base;                                                       \
        const char* ClassName() const noexcept override { return #Name; }       \
    }

// Silent: the error report shows nothing for it.
GRISAILLE_EXCEPTION(EAbort, Exception);

GRISAILLE_EXCEPTION(EInvalidGraphic, Exception);
GRISAILLE_EXCEPTION(EJPEG, EInvalidGraphic);
GRISAILLE_EXCEPTION(EInvalidGraphicOperation, Exception);
GRISAILLE_EXCEPTION(EInvalidOperation, Exception);
GRISAILLE_EXCEPTION(EConvertError, Exception);
GRISAILLE_EXCEPTION(EOutOfResources, Exception);

GRISAILLE_EXCEPTION(EStreamError, Exception);
GRISAILLE_EXCEPTION(EFileStreamError, EStreamError);
GRISAILLE_EXCEPTION(EFOpenError, EFileStreamError);
GRISAILLE_EXCEPTION(EFCreateError, EFileStreamError);
GRISAILLE_EXCEPTION(EFilerError, EStreamError);
GRISAILLE_EXCEPTION(EReadError, EFilerError);
GRISAILLE_EXCEPTION(EWriteError, EFilerError);

#undef GRISAILLE_EXCEPTION

// "Out of system resources", or the system's own text for errno when given.
[[noreturn]] void RaiseOutOfResources(int errorNumber = 0);
