// Holders for what the flat API hands over: the host owns it and gives it back to the host library
// (gen__mem_free for arrays, gen__str_list_text_free for string lists) once it has been read.
#ifndef CLI_HOSTMEM_H
#define CLI_HOSTMEM_H

#include <gen_host.h>

template <typename T>
class HostArray
{
public:
    HostArray() = default;
    explicit HostArray(T *p) : mPtr(p) {}
    ~HostArray() { reset(); }
    HostArray(const HostArray &) = delete;
    HostArray &operator=(const HostArray &) = delete;

    void reset(T *p = nullptr)
    {
        if (mPtr)
            gen__mem_free(mPtr, 1, __FILE__, __LINE__);
        mPtr = p;
    }
    T **out() { return &mPtr; }
    T *get() const { return mPtr; }
    T &operator[](int i) const { return mPtr[i]; }

private:
    T *mPtr = nullptr;
};

// A string list whose count arrives separately from the array.
class HostStrings
{
public:
    HostStrings() = default;
    ~HostStrings() { gen__str_list_text_free(&mList, mCount); }
    HostStrings(const HostStrings &) = delete;
    HostStrings &operator=(const HostStrings &) = delete;

    char ***out() { return &mList; }
    void setCount(int n) { mCount = n > 0 ? n : 0; }
    int count() const { return mList ? mCount : 0; }
    const char *operator[](int i) const { return mList[i] ? mList[i] : ""; }

private:
    char **mList = nullptr;
    int mCount = 0;
};

#endif // CLI_HOSTMEM_H
