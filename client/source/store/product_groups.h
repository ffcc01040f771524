#pragma once

#include <QStringList>

// The product groups a station offers an administrator (the product-group
// list of the main window, the group boxes of the account forms). They are
// the groups of the characteristic master (DataStore::load_product_groups);
// the built-in groups stand in where the master cannot say. Plain functions;
// usable from any thread.
namespace product_groups {

// The product-group choices of the registration form as the program always
// offered them, in this order.
extern const QStringList PRD_GRP_OPTIONS;

// The codes PRD_GRP_OPTIONS is made of, in order of first appearance (DT,
// AIO, NPC): offered by a route that cannot list the master's groups (a
// relay that does not offer load_product_groups), and while the master
// holds no active characteristic yet (a new installation).
QStringList builtin();

// The master's PRD_GRP_1 values as offered: trimmed, blanks dropped, each
// code once, sorted; builtin() when none is left.
QStringList from_master(const QStringList& values);

}  // namespace product_groups
