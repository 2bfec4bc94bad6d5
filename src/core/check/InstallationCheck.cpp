// The check of one POS installation: read it, apply the date gate, search, keep the targets.
#include "InstallationCheck.h"

#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/SearchResults.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "settings/Installation.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>

CheckOutcome combinedOutcome(const QList<CheckOutcome>& outcomes)
{
    // Worst first: what needs a person, then what may pass by itself, then the findings.
    for (const CheckOutcome worst : {CheckOutcome::Configuration, CheckOutcome::Unreachable,
                                     CheckOutcome::BeforeRevision, CheckOutcome::Targets}) {
        if (outcomes.contains(worst))
            return worst;
    }
    return CheckOutcome::NoTarget;
}

namespace {

InstallationCheck named(const QString& registryPath)
{
    InstallationCheck check;
    check.registryPath = registryPath;
    check.name = QFileInfo(registryPath).fileName();
    return check;
}

// Only a goods master that cannot be reached is worth trying again later; anything else the
// installation's settings or its goods master must have mended first.
CheckOutcome outcomeOf(const Error& error)
{
    return error.kind == Error::Kind::Unreachable ? CheckOutcome::Unreachable
                                                  : CheckOutcome::Configuration;
}

// The date gate of trelvanik's start: before the revision date nothing is searched.
std::optional<QString> beforeRevisionDate(const TaxRate& taxRate)
{
    const TDateTime revisionDate = taxRate.GetRevisionDate(Clock::nowTDateTime());
    if (!(Clock::nowTDateTime() < revisionDate))
        return std::nullopt;
    return QStringLiteral("税改正日（%1）の前のため検索しませんでした")
        .arg(DateTime::toQDateTime(revisionDate).date().toString(QStringLiteral("yyyy/MM/dd")));
}

void search(const Installation& installation, InstallationCheck& check)
{
    SearchState state;
    const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
    CorrectionSearch(*goods, installation.pricing.GetUseUnitPrice(), state).run();
    const SearchResults& results = state.results;
    check.targets.reserve(results.targetCount());
    for (int row = 0; row < results.size(); ++row) {
        if (results.isTarget(row))
            check.targets.append({results.code(row), results.name(row), results.newPrice(row),
                                  results.oldPrice(row)});
    }
    check.searched = results.size();
    check.outcome = check.targets.isEmpty() ? CheckOutcome::NoTarget : CheckOutcome::Targets;
}

} // namespace

InstallationCheck InstallationCheck::run(const QString& registryPath)
{
    InstallationCheck check = named(registryPath);
    try {
        const Installation installation = Installation::read(registryPath);
        check.installDir = installation.installDir;
        installation.requireFolder();
        // The previous rate is the one in force when the search starts, as in the list.
        check.newRate = installation.taxRateText;
        check.oldRate = installation.taxRate.GetPreviousRate(Clock::nowTDateTime());
        if (const std::optional<QString> refused = beforeRevisionDate(installation.taxRate)) {
            check.outcome = CheckOutcome::BeforeRevision;
            check.cause = *refused;
            return check;
        }
        search(installation, check);
    } catch (const AppError& error) {
        check.outcome = outcomeOf(error.error());
        // One line, as every installation has one on standard error (an engine's message
        // may run over several).
        check.cause = error.shown().simplified();
    } catch (const std::exception& error) {
        check.outcome = CheckOutcome::Configuration;
        check.cause = QStringLiteral("予期しないエラー: ") + QString::fromLocal8Bit(error.what());
    }
    if (check.outcome != CheckOutcome::NoTarget && check.outcome != CheckOutcome::Targets) {
        // A search an error stopped lists nothing of what it read before.
        check.searched.reset();
        check.targets.clear();
    }
    return check;
}

InstallationCheck InstallationCheck::timedOut(const QString& registryPath, int seconds)
{
    InstallationCheck check = named(registryPath);
    check.outcome = CheckOutcome::Unreachable;
    check.cause = QStringLiteral("確認が %1 秒以内に終わらないため打ち切りました（商品マスタ"
                                 "またはインストールフォルダのファイルが応答しません）")
                      .arg(seconds);
    return check;
}
