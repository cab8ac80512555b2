SELECT GeomFromKml('<Point><coordinates>1,2</coordinates></Poin>');
