SELECT PROJ_SetDatabasePath('@DIR@/proj.db');
