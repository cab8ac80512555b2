SELECT SetDecimalPrecision(2);
