/*
 * Throws EOutOfResources, with the system's text for a nonzero errno, else the fixed message.
 */
#include "Exceptions.h"

#include "TStream.h"

void RaiseOutOfResources(int errorNumber)
{
    if (errorNumber != 0)
        throw EOutOfResources(SystemErrorText(errorNumber));
    throw EOutOfResources(MessageId::OutOfResources);
}
