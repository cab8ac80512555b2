SELECT gpkgCreateBaseTables();
