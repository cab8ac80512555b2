SELECT StoredProc_CreateTables();
