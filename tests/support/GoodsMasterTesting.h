// What the goods master's tests share: the search's code range, the price fields and the message
// of an AppError.
#pragma once

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"

#include <QString>
#include <gtest/gtest.h>

#include <functional>

namespace GoodsMasterTesting {

inline const QString kFirst = QStringLiteral("100000000000");
inline const QString kLast = QStringLiteral("999999999999");
inline const QString& kPrice10 = GoodsMaster::kPrice10Field;
inline const QString& kPrice9 = GoodsMaster::kPrice9Field;

// The AppError message of `action`, or a test failure when it raises none.
inline QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AppError& error) {
        return error.message();
    }
    ADD_FAILURE() << "no AppError raised";
    return QString();
}

} // namespace GoodsMasterTesting
