#pragma once
// A set of ids that remembers insertion order (the last-inserted id matters to the layer
// selection). Layer lists are short, so a list with a membership scan is enough.
#include <QStringList>

namespace terrakit {

class OrderedIdSet {
public:
  OrderedIdSet() = default;
  OrderedIdSet(std::initializer_list<QString> ids) {
    for (const QString& id : ids) insert(id);
  }

  bool contains(const QString& id) const { return _ids.contains(id); }
  // False when the id was already there (its position is kept).
  bool insert(const QString& id) {
    if (_ids.contains(id)) return false;
    _ids.append(id);
    return true;
  }
  bool remove(const QString& id) { return _ids.removeOne(id); }
  void clear() { _ids.clear(); }
  // Exactly this one id.
  void resetTo(const QString& id) {
    _ids.clear();
    _ids.append(id);
  }

  bool isEmpty() const { return _ids.isEmpty(); }
  int size() const { return int(_ids.size()); }
  const QString& last() const { return _ids.last(); }
  // In insertion order.
  const QStringList& values() const { return _ids; }
  QStringList::const_iterator begin() const { return _ids.cbegin(); }
  QStringList::const_iterator end() const { return _ids.cend(); }

  // Equal when they hold the same ids, whatever the order.
  bool operator==(const OrderedIdSet& o) const {
    if (_ids.size() != o._ids.size()) return false;
    for (const QString& id : _ids) {
      if (!o.contains(id)) return false;
    }
    return true;
  }

private:
  QStringList _ids;
};

}  // namespace terrakit
