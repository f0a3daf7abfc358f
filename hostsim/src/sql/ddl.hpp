// The catalog changes of data-definition statements, each announced to object_access_hook
// where the host announces it: after a new row exists, before a row goes, after a change.
// Every action takes its words (names) and is a statement's effect in the standard processor.
#pragma once

namespace hostsim::sql {

// A palloc'd list of C strings.
struct Words {
  int count;
  const char* items[];
};

// table, then "column C TYPE [primary key]" and "index I" parts in any order; a primary key
// runs its index statement as a subcommand, a variable-length column adds TOAST storage.
void create_table(const void* words);
bool table_definition_fits(const void* words);
// old name, new name (tables and indexes)
void rename_relation(const void* words);
// table, then nothing (the relation itself) or add|drop|alter and a column
void alter_table(const void* words);
// tables...
void drop_tables(const void* words);
void drop_index(const void* words);
void truncate_tables(const void* words);

void create_database(const void* words);
void rename_database(const void* words);
void alter_database(const void* words);
void drop_database(const void* words);

void create_schema(const void* words);
void drop_schema(const void* words);

// role, then "superuser" for a superuser (only a superuser makes one)
void create_role(const void* words);
void rename_role(const void* words);
void drop_role(const void* words);
// role; RESET ROLE and DISCARD ALL take no words
void set_role(const void* words);
void reset_role(const void* words);
void discard_all(const void* words);

}  // namespace hostsim::sql
