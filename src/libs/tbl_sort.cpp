// The list sort: a quicksort with a median of three, the pivot parked at up - 1, and recursion
// on the smaller part. Which items are compared in which order is part of the behaviour: a
// script's order function sees exactly these calls, and an inconsistent one gets ERR_SORTFUNC
// exactly where the scan runs past the part being sorted. So there is one algorithm, written
// twice over: on the table through the stack (order functions, metamethods, mixed kinds), and on
// a copy of the items when they are all numbers or all strings and no function is given. There
// the comparisons can run no script and allocate nothing, so the copy is sorted with the same
// steps and written back.
#include <cmath>
#include <utility>
#include <vector>

#include "libs/tbl.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_object.h"
#include "vm/vm_ops.h"
#include "vm/vm_table.h"

namespace {

int32_t truncatedFlag(double d)
{
    return !std::isnan(d) && (d >= 1 || d <= -1);
}

// ---- on the table, through the stack ----

struct StackSort {
    VMState *L;
    int32_t t;
    int32_t hasFunction;

    void get(int32_t i) { vm_RawGetIndex(L, t, i); }
    bool less(int32_t a, int32_t b) { return tbl_SortLess(L, t, hasFunction, a, b) != 0; }
    void set2(int32_t i, int32_t j) { tbl_SetTwo(L, t, i, j); }

    int32_t sort(int32_t lo, int32_t up)
    {
        while (lo < up) {
            // a[lo], a[(lo + up) / 2] and a[up] in order
            get(lo);
            get(up);
            if (less(-1, -2))
                set2(lo, up);
            else
                vm_Pop(L, 2);
            if (up - lo == 1)
                break;
            int32_t i = static_cast<int32_t>((int64_t(lo) + up) / 2);
            get(i);
            get(lo);
            if (less(-2, -1)) {
                set2(i, lo);
            } else {
                vm_Pop(L, 1);
                get(up);
                if (less(-1, -2))
                    set2(i, up);
                else
                    vm_Pop(L, 2);
            }
            if (up - lo == 2)
                break;
            get(i);  // the pivot stays on the stack below the scan
            vm_PushValue(L, -1);
            get(up - 1);
            set2(i, up - 1);
            i = lo;
            int32_t j = up - 1;
            for (;;) {
                while (get(++i), less(-1, -2)) {
                    if (i > up)
                        return ERR_SORTFUNC;
                    vm_Pop(L, 1);
                }
                while (get(--j), less(-3, -1)) {
                    if (j < lo)
                        return ERR_SORTFUNC;
                    vm_Pop(L, 1);
                }
                if (j < i) {
                    vm_Pop(L, 3);
                    break;
                }
                set2(i, j);
            }
            get(up - 1);
            get(i);
            set2(up - 1, i);
            if (up - i <= i - lo) {
                if (int32_t err = sort(i + 1, up))
                    return err;
                up = i - 1;
            } else {
                if (int32_t err = sort(lo, i - 1))
                    return err;
                lo = i + 1;
            }
        }
        return 0;
    }
};

// ---- on a copy of the items ----

// The same steps as StackSort::sort. With an order that is irreflexive and asymmetric (numbers,
// strings) the scans stop at up - 1 and lo at the latest, so no read leaves the copy; the bounds
// checks stay for form's sake.
template <class Less>
int32_t sortCopy(VMValue *a, int32_t lo, int32_t up, Less less)
{
    while (lo < up) {
        if (less(a[up], a[lo]))
            std::swap(a[lo], a[up]);
        if (up - lo == 1)
            break;
        int32_t i = static_cast<int32_t>((int64_t(lo) + up) / 2);
        if (less(a[i], a[lo]))
            std::swap(a[i], a[lo]);
        else if (less(a[up], a[i]))
            std::swap(a[i], a[up]);
        if (up - lo == 2)
            break;
        const VMValue pivot = a[i];
        std::swap(a[i], a[up - 1]);
        i = lo;
        int32_t j = up - 1;
        for (;;) {
            while (++i < up && less(a[i], pivot)) {
            }
            if (i >= up)
                return ERR_SORTFUNC;
            while (--j > lo && less(pivot, a[j])) {
            }
            if (j < lo)
                return ERR_SORTFUNC;
            if (j < i)
                break;
            std::swap(a[i], a[j]);
        }
        std::swap(a[up - 1], a[i]);
        if (up - i <= i - lo) {
            if (int32_t err = sortCopy(a, i + 1, up, less))
                return err;
            up = i - 1;
        } else {
            if (int32_t err = sortCopy(a, lo, i - 1, less))
                return err;
            lo = i + 1;
        }
    }
    return 0;
}

// 1 when items lo .. up were sorted on a copy, 0 when they must be sorted on the table.
bool sortedAsCopy(VMState *L, int32_t t, int32_t lo, int32_t up)
{
    VMTable *table = vm_AsTable(vm_IndexSlot(L, t));
    std::vector<VMValue> items;
    items.reserve(static_cast<size_t>(up - lo + 1));
    int32_t kind = VT_NONE;
    for (int32_t k = lo; k <= up; k++) {
        const VMValue *v = vm_TableGetNumber(table, k);
        if (v->tag != VT_NUMBER && v->tag != VT_STRING)
            return false;
        if (kind == VT_NONE)
            kind = v->tag;
        else if (v->tag != kind)
            return false;
        items.push_back(*v);
    }
    VMValue *a = items.data() - lo;
    if (kind == VT_NUMBER)
        sortCopy(a, lo, up, [](const VMValue &x, const VMValue &y) { return x.value.number < y.value.number; });
    else
        sortCopy(a, lo, up, [](const VMValue &x, const VMValue &y) {
            return vm_CompareStrings(vm_AsString(&x), vm_AsString(&y), 1) < 0;
        });
    // Every key holds a value already, so the stores allocate nothing.
    for (int32_t k = lo; k <= up; k++)
        *vm_TableSetNumber(L, table, k) = a[k];
    return true;
}

}  // namespace

int32_t tbl_SortLess(VMState *L, int32_t index, int32_t hasFunction, int32_t a, int32_t b)
{
    // Both values are on the stack already: the table itself is not read.
    static_cast<void>(index);
    if (!hasFunction)
        return vm_LessThan(L, a, b, 1);
    const int top = vm_GetTop(L);
    if (a < 0)
        a = top + a + 1;
    if (b < 0)
        b = top + b + 1;
    vm_PushValue(L, 2);
    vm_PushValue(L, a);
    vm_PushValue(L, b);
    if (int code = vm_Call(L, 2, 1))
        vm_RaiseError(L, code);
    int32_t r = truncatedFlag(vm_ToNumber(L, -1));
    vm_Pop(L, 1);
    return r;
}

void tbl_SetTwo(VMState *L, int32_t index, int32_t i, int32_t j)
{
    vm_RawSetIndex(L, index, i);
    vm_RawSetIndex(L, index, j);
}

int32_t tbl_QuickSort(VMState *L, int32_t index, int32_t hasFunction, int32_t lo, int32_t up)
{
    if (index < 0 && index > -10000)
        index = vm_GetTop(L) + index + 1;
    if (lo >= up)
        return 0;
    if (!hasFunction && sortedAsCopy(L, index, lo, up))
        return 0;
    const int top = vm_GetTop(L);
    StackSort s{L, index, hasFunction};
    int32_t err = s.sort(lo, up);
    vm_SetTop(L, top);
    return err;
}
