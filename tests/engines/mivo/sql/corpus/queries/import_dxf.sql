SELECT ImportDXF('@DIR@/x.dxf');
