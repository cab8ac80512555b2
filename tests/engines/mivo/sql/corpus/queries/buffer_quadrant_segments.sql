SELECT ST_NPoints(ST_Buffer(MakePoint(0, 0), 1.0, 1000000));
