DELETE FROM geometry_columns;
