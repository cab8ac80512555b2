SELECT XB_Create(CAST('<a/>' AS BLOB), 1, '/etc/passwd'), XB_GetLastValidateError();
