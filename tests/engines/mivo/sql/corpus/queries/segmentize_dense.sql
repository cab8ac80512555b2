SELECT ST_Segmentize(MakeLine(MakePoint(0, 0), MakePoint(1000000, 0)), 0.01);
