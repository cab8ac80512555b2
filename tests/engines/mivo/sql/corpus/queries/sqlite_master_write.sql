UPDATE sqlite_master SET sql = '' WHERE name = 't';
