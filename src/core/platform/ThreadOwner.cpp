// Which thread may touch a piece of shared state.
#include "ThreadOwner.h"

#include <QThread>

ThreadOwner::ThreadOwner() : m_owner(QThread::currentThread()) {}

bool ThreadOwner::isOwnedByCurrentThread() const
{
    return m_owner.load() == QThread::currentThread();
}

void ThreadOwner::handTo(QThread* thread)
{
    check("ThreadOwner::handTo");
    m_owner.store(thread);
}
