// Keeps the server library non-empty until its sources land.
