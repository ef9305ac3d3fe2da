/*
 * Builds two COM enumerators from one template, each walking its own copy of a list, so later
 * changes to the source list do not show. Create copies the items and takes a reference on each;
 * the destructor gives those references back. After that the list stays fixed and only the
 * position moves, under the object's lock.
 */
#include "script/connection_enumerators.h"

#include <new>

#include "com/com_object.h"
#include "com/object_root.h"

namespace {

// Copying a CONNECTDATA copies the bare pUnk pointer without counting it, so each copy that is
// kept or handed out needs its own Hold.
struct ConnectionTraits {
    static void Hold(CONNECTDATA& item) { item.pUnk->AddRef(); }
    static void Drop(CONNECTDATA& item) { item.pUnk->Release(); }
};

struct PointTraits {
    static void Hold(IConnectionPoint* item) { item->AddRef(); }
    static void Drop(IConnectionPoint* item) { item->Release(); }
};

// IEnumConnections and IEnumConnectionPoints have the same four methods over their own items.
template <class Interface, class Item, const IID* Iid, class Traits>
class CSnapshotEnumerator : public ComObjectRootMT, public Interface {
public:
    ~CSnapshotEnumerator() {
        for (Item& item : items_) Traits::Drop(item);
    }

    HRESULT InternalQueryInterface(REFIID iid, void** object) {
        if (iid == IID_IUnknown || iid == *Iid) {
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    static HRESULT Create(const std::vector<Item>& items, size_t position, Interface** created) {
        if (!created) return E_POINTER;
        *created = nullptr;
        ComObject<CSnapshotEnumerator>* object = nullptr;
        HRESULT hr = ComObject<CSnapshotEnumerator>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        // The copy comes before any Hold: if memory runs out here, items_ is still empty and the
        // destructor releases nothing.
        try {
            object->items_ = items;
        } catch (const std::bad_alloc&) {
            delete object;
            return E_OUTOFMEMORY;
        }
        for (Item& item : object->items_) Traits::Hold(item);
        object->position_ = position;
        object->AddRef();
        *created = object;
        return S_OK;
    }

    STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
        // Without fetched the caller could not tell how many items came, so it may be null only
        // when one is asked for.
        if (!items || (!fetched && count != 1)) return E_POINTER;
        AutoLock lock(objectLock_);
        ULONG given = 0;
        // With three items and position_ at 2, Next(5) hands out one item and returns S_FALSE.
        for (; given < count && position_ < items_.size(); ++given, ++position_) {
            items[given] = items_[position_];
            Traits::Hold(items[given]);  // the caller's to release
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        AutoLock lock(objectLock_);
        // position_ never passes the size, so this cannot wrap. With two items left, Skip(5) moves
        // to the end and returns S_FALSE.
        const size_t left = items_.size() - position_;
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        AutoLock lock(objectLock_);
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position and takes references of its own, so either
    // enumerator can outlive the other.
    STDMETHODIMP Clone(Interface** copy) override {
        AutoLock lock(objectLock_);
        return Create(items_, position_, copy);
    }

private:
    std::vector<Item> items_;
    size_t position_ = 0;
};

using ConnectionsEnumerator =
    CSnapshotEnumerator<IEnumConnections, CONNECTDATA, &IID_IEnumConnections, ConnectionTraits>;
using PointsEnumerator =
    CSnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints, PointTraits>;

}  // namespace

HRESULT CreateConnectionsEnumerator(const std::vector<CONNECTDATA>& connections, IEnumConnections** created) {
    return ConnectionsEnumerator::Create(connections, 0, created);
}

HRESULT CreateConnectionPointsEnumerator(const std::vector<IConnectionPoint*>& points,
                                         IEnumConnectionPoints** created) {
    return PointsEnumerator::Create(points, 0, created);
}
