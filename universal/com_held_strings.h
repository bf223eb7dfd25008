// A scope holding the script-string references of a record that is not yet
// stored where its owner's release finds them (a load before its
// registration, the names a rebuild holds while it builds).
#pragma once

// The scope's end gives the references back through release, also when an
// error unwinds through it, unless Keep() was called once the owner holds them.
template <typename Record>
struct HeldStringsScope
{
    HeldStringsScope(void (*releaseFn)(Record *), Record *held) : release(releaseFn), record(held) {}
    ~HeldStringsScope()
    {
        if (record)
            release(record);
    }
    HeldStringsScope(const HeldStringsScope &) = delete;
    HeldStringsScope &operator=(const HeldStringsScope &) = delete;
    void Keep() { record = nullptr; }

    void (*release)(Record *);
    Record *record;
};
