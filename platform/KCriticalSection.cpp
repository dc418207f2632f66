/*
 * Wraps a heap-allocated mutex that Release gives up; from then on Enter returns false without
 * locking and Leave does nothing.
 */
#include "platform/KCriticalSection.h"

KCriticalSection::KCriticalSection()
    : section(std::make_unique<std::mutex>())
{
}

KCriticalSection::~KCriticalSection()
{
    Release();
}

bool KCriticalSection::Enter()
{
    if (!section)
        return false;
    section->lock();
    return true;
}

void KCriticalSection::Leave()
{
    if (section)
        section->unlock();
}

void KCriticalSection::Release()
{
    section.reset();
}
