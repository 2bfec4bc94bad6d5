// The one writer of a run's group of stores.
#include "StoreGroup.h"

#include "goods/GoodsMaster.h"

StoreGroup::StoreGroup(GoodsMaster& goods, LogOutPut& log, RunRecord* record, const Caps& caps,
                       Contents& contents)
    : lines(contents.lines), records(contents.records), m_goods(goods), m_log(log),
      m_record(record), m_caps(caps)
{
    contents.clear();
    m_goods.beginGroup();
    m_since.start();
}

StoreGroup::~StoreGroup()
{
    if (!m_ended)
        m_goods.rollbackGroup(); // never raises
}

bool StoreGroup::due() const
{
    return full() || m_since.hasExpired(m_caps.ms) || m_goods.openGroupBytes() >= m_caps.bytes;
}

void StoreGroup::commit()
{
    // The group's records are on the disk before its stores can be.
    const int number =
        m_record && !records.empty() ? m_record->writeGroup(records, lines.text()) : 0;
    m_goods.commitGroup();
    m_ended = true;
    if (number > 0)
        m_record->markCommitted(number);
    // Only now are the group's stores durable: a log line never names one that is not. Lines the
    // log lost stay unnoted: the next start writes them.
    if (writeLines(m_log, lines) && number > 0)
        m_record->markLogged(number);
}

bool StoreGroup::writeLines(LogOutPut& log, const std::vector<LogOutPut::Entry>& lines)
{
    const LogOutPut::Mark before = log.mark();
    log.Write(lines);
    return !log.failureSince(before);
}

bool StoreGroup::writeLines(LogOutPut& log, const LogOutPut::Lines& lines)
{
    const LogOutPut::Mark before = log.mark();
    log.Write(lines);
    return !log.failureSince(before);
}
