SELECT ST_Area(randomblob(100));
