SELECT InitSpatialMetadata(1);
