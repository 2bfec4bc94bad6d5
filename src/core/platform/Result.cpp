// Raising an Error: apart from Result.h, so that it needs no AppError.
#include "platform/Result.h"

#include "platform/AppError.h"

void Error::raise() const
{
    throw AppError(*this);
}
