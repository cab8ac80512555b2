SELECT ST_Area(CAST('not a geometry' AS BLOB));
