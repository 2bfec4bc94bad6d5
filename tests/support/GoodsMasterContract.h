// What the search and the exchange rely on of the goods master, one table of cases that every
// engine keeps: count, walk order and range, lookup, the exchange's guard, groups, locks. The
// cases are compiled into the binary of each engine's instantiation: the embedded file's in
// tests/goods (no server needed), a server's in tests/server.
#pragma once

#include "goods/GoodsMaster.h"

#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// One engine holding the standard goods table: rows written, prices read back, a row held by
// another session, and the goods master under test.
class ContractEngine
{
public:
    virtual ~ContractEngine() = default;
    virtual void add(const QString& code, const QVariant& name, const QVariant& price10,
                     const QVariant& price9) = 0;
    // The stored prices as integers, an empty field a null value.
    virtual QVariantList prices(const QString& code) = 0;
    // Another session changes `code`'s row and keeps its transaction open.
    virtual void holdRow(const QString& code) = 0;
    virtual void release() = 0;
    virtual std::unique_ptr<GoodsMaster> makeMaster(int waitMs) = 0;
    // Adds a goods whose code needs care where codes travel together: a blob on the embedded
    // file, text with quotes, a backslash, commas, braces and blanks on a server; `which`
    // tells several apart. Its key.
    virtual GoodsKey addOddCode(int which, const QVariant& price10, const QVariant& price9) = 0;
    // The engine refuses every change of these goods' records from now on (a trigger of the
    // shop's), once per test.
    virtual void refuseChangesOf(const QStringList& codes) = 0;
};

// An engine of the contract: its name in the tests' names, and what makes it for one case. A
// maker that cannot make its engine (no server) returns none after skipping or failing the case.
struct ContractEngineMaker
{
    const char* name;
    std::unique_ptr<ContractEngine> (*make)();
};

inline void PrintTo(const ContractEngineMaker& maker, std::ostream* out)
{
    *out << maker.name;
}

inline std::string contractEngineName(const ::testing::TestParamInfo<ContractEngineMaker>& info)
{
    return info.param.name;
}

class GoodsMasterContract : public ::testing::TestWithParam<ContractEngineMaker>
{
protected:
    static constexpr int kShortWaitMs = 200;

    void SetUp() override;
    void TearDown() override;

    ContractEngine& engine() { return *m_engine; }
    GoodsMaster& master();
    QStringList walkedCodes(const QString& from);

    std::unique_ptr<ContractEngine> m_engine;
    std::unique_ptr<GoodsMaster> m_master;
};
