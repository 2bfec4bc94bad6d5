/*
 * Runs a handler and turns whatever it throws into an error box, whose text is empty when the
 * exception's type is unknown.
 */
#include "HandlerGuard.h"

#include "Dialogs.h"
#include "platform/AppError.h"

#include <exception>

void runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const AppError& error) {
        Dialogs::showUnhandledError(error.shown());
    } catch (const std::exception& error) {
        Dialogs::showUnhandledError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Dialogs::showUnhandledError(QString());
    }
}
